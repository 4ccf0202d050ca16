// What a client trusts: the roots that the certificates of TLS peers (servers and
// proxies alike) are verified from, chosen from the environment and set on a handle.
#pragma once

#include <optional>
#include <string>

#include "http/options.h"

namespace ddns::http {

// Where the certificates of TLS peers (servers and proxies alike) are verified from.
// Each field: nullopt leaves libcurl's built-in default, "" turns that source off,
// anything else names it. Verification itself is never turned off.
struct Trust {
  std::optional<std::string> caFile;  // one PEM file of roots (the bundle)
  std::optional<std::string> caDir;   // directories of hash-named roots, ":"-separated
  bool operator==(const Trust&) const = default;
};

// True when one of the ":"-separated directories holds a hash link, a name like
// "9d04f354.0" (eight lower-case hex digits, a dot, digits), as c_rehash and Debian's
// ca-certificates make them. Only such a directory can be searched by name.
bool hasHashLinks(const std::string& dirs);

// The trust for the values of SSL_CERT_FILE and SSL_CERT_DIR (null or empty: unset) and
// OpenSSL's default directory:
//   SSL_CERT_FILE set:    that file, and SSL_CERT_DIR when set (else no directory);
//   else a hashed directory (SSL_CERT_DIR, else the default one): that directory alone,
//                         the bundle off, so a handshake reads only the roots it needs;
//   else:                 libcurl's bundle, and SSL_CERT_DIR when set.
Trust chooseTrust(const char* certFile, const char* certDir, const std::string& defaultDir);

// chooseTrust with OpenSSL's own default directory.
Trust trustFromEnvironment(const std::string& certFile, const std::string& certDir);

// Sets `trust` through `set`, for servers and proxies alike; each option is required.
void setTrust(OptionSetter& set, const Trust& trust);

}  // namespace ddns::http
