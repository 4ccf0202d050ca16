// The address of one family as one source gives it: a lookup service asked over
// HTTP, or a network interface of this machine.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "http/client.h"

namespace ddns::sources {

// What one source gave for a family (AF_INET, AF_INET6), and, for a lookup service,
// what it answered; the --verbose lines tell both.
struct LookupAnswer {
  std::string address;    // the address, as the source gave it; "" when the source failed
  bool answered = false;  // a lookup service: a whole answer came
  long status = 0;        // its status
  std::string body;       // its body less leading and trailing ASCII white space
  std::string finalUrl;   // the URL that gave that answer, after redirects
  std::string error;      // when no answer came: "GET scheme://host[:port]: reason", printable
  std::string reason;     // when the source failed: why, printable
  std::string kind;       // when the source failed: the same for two failures of one cause
};

// Asks `source`: a URL through `client` (made from http::lookupSettings, one for the
// run, so that its connection is reused), connecting over the family only, or
// "iface:NAME", the address of interface NAME. A lookup service's address is a 2xx
// answer whose body, less leading and trailing ASCII white space, is one address of
// the family. An address in a range that cannot be a host's public address fails
// the source, unless `allowPrivate`. `deadline` ends a lookup still going then.
LookupAnswer lookUpSource(http::Client& client, const std::string& source, int family, bool allowPrivate,
                          std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The name of a source in messages: a URL's origin, or "iface:NAME", printable.
std::string sourceOrigin(const std::string& source);

// "IPv4" or "IPv6".
const char* familyName(int family);

// True when `text` is one address of `family` (AF_INET, AF_INET6) as inet_pton reads it.
bool isAddressOf(int family, const std::string& text);
// The same, with the address's bytes in `bytes` (the first four for AF_INET).
bool readAddress(int family, const std::string& text, unsigned char (&bytes)[16]);

// Whether two texts are the same address of `family` (the service may write
// an IPv6 address in another form than the lookup did).
bool sameAddress(int family, const std::string& a, const std::string& b);

// False for an address of a range that cannot be a host's public address: unspecified,
// private, shared (carrier-grade NAT), loopback, link-local, benchmarking, multicast,
// reserved, IPv4-mapped and -translated, translation prefixes, protocol assignments
// (but Teredo), segment routing, discard-only, unique local and site-local, and a 6to4
// address whose IPv4 address is refused. The documentation ranges count as public.
bool isPublicAddress(int family, const unsigned char (&bytes)[16]);

}  // namespace ddns::sources
