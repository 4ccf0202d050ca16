#include "sources/lookup.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "sources/interface_address.h"
#include "http/client.h"
#include "util/printable.h"
#include "util/text.h"
#include "util/verbose.h"

namespace ddns::sources {

bool readAddress(int family, const std::string& text, unsigned char (&bytes)[16]) {
  // inet_pton stops at a NUL byte; one inside the text is no address.
  return text.size() < INET6_ADDRSTRLEN && text.find('\0') == std::string::npos &&
         inet_pton(family, text.c_str(), bytes) == 1;
}

bool sameAddress(int family, const std::string& a, const std::string& b) {
  if (a == b) return true;
  unsigned char x[16] = {}, y[16] = {};
  return readAddress(family, a, x) && readAddress(family, b, y) && std::memcmp(x, y, sizeof x) == 0;
}

bool isAddressOf(int family, const std::string& text) {
  unsigned char bytes[16];
  return readAddress(family, text, bytes);
}

namespace {

// A range of addresses: its first bytes and the length of its prefix in bits.
struct Range {
  unsigned char start[16];
  int bits;
};

const Range kRefusedIpv4[] = {
    {{0}, 8},           {{10}, 8},          {{100, 64}, 10},   {{127}, 8},
    {{169, 254}, 16},   {{172, 16}, 12},    {{192, 0, 0}, 24}, {{192, 168}, 16},
    {{198, 18}, 15},    {{224}, 4},         {{240}, 4},
};
const Range kRefusedIpv6[] = {
    {{0}, 96},                                                      // ::/96
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 96},               // ::ffff:0:0/96, IPv4-mapped
    {{0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0}, 96},               // ::ffff:0:0:0/96, IPv4-translated
    {{0x00, 0x64, 0xff, 0x9b}, 96},                                 // 64:ff9b::/96, IPv4/IPv6 translation
    {{0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48},                     // 64:ff9b:1::/48, local translation
    {{0x01, 0x00}, 64},                                             // 100::/64
    {{0x20, 0x01}, 23},                                             // 2001::/23, protocol assignments
    {{0x5f, 0x00}, 16},                                             // 5f00::/16, segment routing
    {{0xfc}, 7},                                                    // fc00::/7
    {{0xfe, 0x80}, 10},                                             // fe80::/10
    {{0xfe, 0xc0}, 10},                                             // fec0::/10
    {{0xff}, 8},                                                    // ff00::/8
};
// Teredo lies inside 2001::/23 but its addresses are hosts' own (behind a NAT).
const Range kTeredo = {{0x20, 0x01, 0x00, 0x00}, 32};
// A 6to4 prefix holds its site's IPv4 address in bits 16 to 47, judged as IPv4.
const Range k6to4 = {{0x20, 0x02}, 16};

bool inRange(const unsigned char (&bytes)[16], const Range& r) {
  int bits = r.bits;
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((bytes[i] & mask) != (r.start[i] & mask)) return false;
  }
  return true;
}

constexpr std::string_view kInterfacePrefix = "iface:";

// A source's address refused by the range rule: the source has failed.
void refuseUnlessPublic(LookupAnswer& answer, int family, bool allowPrivate) {
  unsigned char bytes[16] = {};
  if (allowPrivate || !readAddress(family, answer.address, bytes) || isPublicAddress(family, bytes)) return;
  answer.reason = "not a public address: " + util::printable(answer.address, 64);
  answer.kind = "not public";
  answer.address.clear();
}

// The end of an IPv6 lookup's failure line when the machine has no route to the host:
// the connection failed with "network unreachable", or the host was not reached while
// no interface holds an IPv6 address beyond loopback and link-local ones. A refused
// connection came from a host that was reached.
constexpr char kNoIpv6Route[] = " (this machine has no IPv6 route; set \"ipv6\" to 0 if it has no IPv6)";

bool noIpv6Route(const http::Result& result) {
  if (!result.hostUnreached || result.connectErrno == ECONNREFUSED) return false;
  if (result.connectErrno == ENETUNREACH) return true;
  const std::optional<bool> beyondLink = holdsIpv6BeyondLink();
  return beyondLink && !*beyondLink;
}

LookupAnswer askService(http::Client& client, const std::string& url, int family,
                        std::optional<std::chrono::steady_clock::time_point> deadline) {
  const char* type = family == AF_INET ? "A" : "AAAA";
  if (util::verbose()) util::verboseLine(std::string("lookup ") + type + " " + http::printableOrigin(url));
  LookupAnswer answer;
  const auto result =
      client.get(url, {}, family == AF_INET ? http::IpFamily::V4 : http::IpFamily::V6, deadline);
  if (!result.ok) {
    answer.error = result.error;
    // The origin is named at the start of the failure line already.
    answer.reason = http::failureReason(result, url);
    answer.kind = "no answer: " + result.failureKind;
    if (family == AF_INET6 && noIpv6Route(result)) {
      answer.error += kNoIpv6Route;
      answer.reason += kNoIpv6Route;
    }
    if (util::verbose()) util::verboseLine(std::string("answer lookup ") + type + ": " + answer.error);
    return answer;
  }
  answer.answered = true;
  answer.finalUrl = result.finalUrl;
  answer.status = result.response.status;
  const std::string_view body =
      util::trimBack(util::trimFront(result.response.body, util::kAsciiSpace), util::kAsciiSpace);
  answer.body = body;
  // Only a 2xx answer that is one address of the family counts.
  if (answer.status < 200 || answer.status > 299) {
    answer.reason = "status " + std::to_string(answer.status);
    answer.kind = answer.reason;
  } else if (!isAddressOf(family, answer.body)) {
    answer.reason = std::string("not an ") + familyName(family) + " address: \"" + util::printable(answer.body, 64) + "\"";
    answer.kind = "not an address";
  } else {
    answer.address = answer.body;
  }
  if (util::verbose()) {
    util::verboseLine(std::string("answer lookup ") + type + ": status " + std::to_string(answer.status) + ", \"" +
                      util::printable(answer.body, 64) + "\"" + (answer.address.empty() ? " (no address)" : ""));
  }
  return answer;
}

}  // namespace

bool isPublicAddress(int family, const unsigned char (&bytes)[16]) {
  if (family == AF_INET) {
    for (const Range& r : kRefusedIpv4) {
      if (inRange(bytes, r)) return false;
    }
    return true;
  }
  if (inRange(bytes, kTeredo)) return true;
  if (inRange(bytes, k6to4)) {
    const unsigned char embedded[16] = {bytes[2], bytes[3], bytes[4], bytes[5]};
    return isPublicAddress(AF_INET, embedded);
  }
  for (const Range& r : kRefusedIpv6) {
    if (inRange(bytes, r)) return false;
  }
  return true;
}

const char* familyName(int family) { return family == AF_INET ? "IPv4" : "IPv6"; }

std::string sourceOrigin(const std::string& source) {
  if (source.starts_with(kInterfacePrefix)) return util::printable(source, 80);
  return http::printableOrigin(source);
}

LookupAnswer lookUpSource(http::Client& client, const std::string& source, int family, bool allowPrivate,
                          std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!source.starts_with(kInterfacePrefix)) {
    LookupAnswer answer = askService(client, source, family, deadline);
    refuseUnlessPublic(answer, family, allowPrivate);
    return answer;
  }
  const char* type = family == AF_INET ? "A" : "AAAA";
  const std::string origin = sourceOrigin(source);
  if (util::verbose()) util::verboseLine(std::string("lookup ") + type + " " + origin);
  const InterfaceLookup found = lookUpInterface(source.substr(kInterfacePrefix.size()), family, allowPrivate);
  LookupAnswer answer;
  answer.address = found.address;
  answer.reason = found.reason;
  answer.kind = found.kind;
  if (util::verbose()) {
    util::verboseLine(std::string("answer lookup ") + type + ": " + origin + " " +
                      (answer.address.empty() ? answer.reason : answer.address));
  }
  return answer;
}

}  // namespace ddns::sources
