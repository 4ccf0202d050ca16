// The one HTTP layer of the program, on libcurl. A Client owns a pool of connections
// that it reuses for all of its requests; make one per pool and keep it for the run.
// Failures come back as values whose text names the method and the origin only, never
// the path or query of the URL (the DNS API's query carries the key id and signature).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ddns::http {

// The proxy variables of the environment.
struct ProxyEnv {
  std::string httpProxy;   // HTTP_PROXY, else http_proxy
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy
};

// What a client takes from the process environment, which the program reads once at
// start: empty values count as unset.
struct Environment {
  ProxyEnv proxies;
  std::string certFile;  // SSL_CERT_FILE
  std::string certDir;   // SSL_CERT_DIR
};

// Which redirects to another scheme than the URL's are followed; one that is not is an
// error, "redirect to another scheme (SCHEME) not followed".
enum class SchemeChanges {
  Any,          // both ways
  UpgradeOnly,  // from http to https only: an https URL stays https
  None,         // the chain keeps the URL's scheme
};

// Every duration: 0 (or less) means no limit.
struct Settings {
  std::chrono::seconds connectTimeout{30};        // name resolution and TCP connect
  std::chrono::seconds keepAlive{30};             // TCP keep-alive idle time and probe interval
  std::chrono::seconds tlsHandshakeTimeout{10};   // from TCP connect to the end of the handshake
  std::chrono::seconds responseHeaderTimeout{0};  // from the request being sent to the end of
                                                  // the answer's status line and headers
  std::chrono::seconds idleConnTimeout{90};       // an idle pooled connection is not reused
                                                  // (and is closed) after this
  std::chrono::seconds overallTimeout{0};         // the whole exchange: redirects and body too
  std::size_t maxIdleConnections = 100;           // pooled connections, all hosts together
  bool offerHttp2 = true;      // over TLS offer h2 and http/1.1; false: HTTP/1.1 only
  std::size_t maxBodyBytes = 0;  // 0: unlimited; a larger (decoded) body fails the request at once
  std::size_t maxHeaderBytes = 64 * 1024;  // header lines of one request: interim (1xx)
                                           // answers, the final head and chunked trailers
                                           // together; past it the request fails
  bool followRedirects = true;  // false: a redirect answer is the result, with its status
  SchemeChanges schemeChanges = SchemeChanges::Any;
  std::string userAgent;       // sent only when sendUserAgent; " " gives "User-Agent:  "
  bool sendUserAgent = false;  // false: no User-Agent header at all
  Environment environment;     // proxies and TLS roots; none set: direct, default roots
};

struct Response {
  long status = 0;
  std::string body;  // decoded (gzip), byte for byte
};

struct Result {
  bool ok = false;
  Response response;  // the final answer when ok
  std::string finalUrl;  // when ok: the URL that gave the final answer (after redirects)
  std::string error;  // when not ok: "GET scheme://host[:port]: reason"
  // When not ok, the kind of failure, the same for two failures of one cause:
  // "curl N" for libcurl's code N, else a fixed word of this layer. It never holds
  // a time or a count that differs between two such failures.
  std::string failureKind;
  // When not ok and the request went to the host directly (no proxy): the host was not
  // reached, as its name did not resolve or no connection to it could be made, and the
  // system's error of that failed connection (0 when none is known, as for a name).
  bool hostUnreached = false;
  int connectErrno = 0;
};

// The proxy URL for a request to `url`, or "" for a direct connection. An https URL uses
// httpsProxy, else httpProxy; an http URL uses httpProxy. Hosts named by noProxy,
// "localhost", names under ".localhost" and loopback addresses go direct. A proxy value
// without a scheme gets "http://".
std::string proxyFor(const ProxyEnv& env, const std::string& url);

// The address family a request connects over. Any: whichever the host has (both
// tried in a race). V4 / V6: that family only, unless a proxy is used: the proxy
// is then reached as usual, and its own connection decides the family.
enum class IpFamily { Any, V4, V6 };

class Client {
 public:
  // TLS roots: chooseTrust (http/trust.h) of settings.environment at construction.
  explicit Client(Settings settings);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // GET `url`. `extraHeaders` are "Name: value" lines, sent on every request of the
  // redirect chain. Any status is a result; a failure to connect, a time-out, a broken
  // or oversized body, oversized headers or a redirect chain of more than ten requests
  // is an error.
  // `deadline`, when given, ends the exchange then if the settings' overall bound
  // would end it later.
  Result get(const std::string& url, const std::vector<std::string>& extraHeaders = {},
             IpFamily family = IpFamily::Any,
             std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  const Settings& settings() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "scheme://host[:port]" of `url`, for messages: never a user name, password, path or
// query, also when the URL does not parse (a password with a raw "/" or "@"), and
// printable. The host part starts after the last "@" before any "?" or "#".
std::string printableOrigin(std::string_view url);

// `url` in the form that two spellings of one URL share: scheme and host in lower case,
// no default port, an empty path as "/", no fragment (and dot segments resolved, as
// for the request). A text that is no http or https URL with a host comes back as it is.
std::string normalizedUrl(const std::string& url);

// The failure of `result`, a request to `url`, for a line that names the URL's origin
// already: the error less its leading "GET ORIGIN: " when ORIGIN is that URL's own (after
// a redirect the error names another origin and is kept whole).
std::string failureReason(const Result& result, std::string_view url);

// Settings of the client of the address lookup: the defaults above (HTTP/2 offered,
// 64 KiB of headers) with a 60 s bound on the whole exchange, a 64 KiB bound on the
// body, no redirect from https to http, and the given environment.
Settings lookupSettings(const Environment& environment);

}  // namespace ddns::http
