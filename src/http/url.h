// URLs as the HTTP client reads them, and the proxy each request goes through.
// Inside the HTTP layer only; its users call http/client.h.
#pragma once

#include <string>
#include <string_view>

#include "http/client.h"

namespace ddns::http {

// A URL taken apart; only an http or https URL with a host is ok.
struct Target {
  bool ok = false;
  std::string reason;  // why not ok
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  std::string port;    // explicit, else the scheme's default
  std::string origin;  // "scheme://host[:port]" as written, for error texts; may be ""
  std::string query;
};

// `url` taken apart with libcurl's parser (stricter where a URL has no authority).
Target parseTarget(const std::string& url);

// The proxy for a request to `t` (see proxyFor), "" for a direct connection.
std::string proxyForTarget(const ProxyEnv& env, const Target& t);

// `s` less leading blanks and trailing blanks and line ends.
std::string_view trimBlanks(std::string_view s);
bool startsWith(std::string_view s, std::string_view p);
bool endsWith(std::string_view s, std::string_view p);

}  // namespace ddns::http
