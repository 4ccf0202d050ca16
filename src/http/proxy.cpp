// The proxy rule: which proxy, if any, a request takes, and the NO_PROXY list.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "http/client.h"
#include "http/url.h"
#include "util/text.h"

namespace ddns::http {
namespace {

// For v4 the bytes after the first four stay zero, so two addresses can be compared over the whole
// array.
struct Ip {
  bool v4 = false;
  std::array<unsigned char, 16> bytes{};  // v4: the first four
};

// Takes a bare or bracketed literal and drops a zone, so "[fe80::1%eth0]" reads as fe80::1; a host
// name gives nullopt.
std::optional<Ip> parseIp(std::string_view text) {
  std::string s(text);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  if (auto pct = s.find('%'); pct != std::string::npos) s.resize(pct);  // zone id
  Ip ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
    ip.v4 = true;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMapped, kMapped + 12, ip.bytes.begin())) {  // ::ffff:a.b.c.d is v4
    std::copy(ip.bytes.begin() + 12, ip.bytes.end(), ip.bytes.begin());
    std::fill(ip.bytes.begin() + 4, ip.bytes.end(), 0);
    ip.v4 = true;
  }
  return ip;
}

bool isLoopback(const Ip& ip) {
  if (ip.v4) return ip.bytes[0] == 127;
  static constexpr std::array<unsigned char, 16> kOne = {0, 0, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 0, 0, 0, 0, 1};
  return ip.bytes == kOne;
}

// Compares a byte per round: for 20 bits the masks are 0xff, 0xff and 0xf0. Zero bits match any
// address of the same family. The caller keeps bits within the family's length, as parseCidr does,
// so the index stays inside the array.
bool samePrefix(const Ip& a, const Ip& b, int bits) {
  if (a.v4 != b.v4) return false;
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
  }
  return true;
}

// "net/bits" → the network and its prefix length.
std::optional<std::pair<Ip, int>> parseCidr(std::string_view e) {
  // The text must contain a slash, which goesDirect checks first. At most three digits reach atoi,
  // so it cannot overflow, and a second slash fails the digit test.
  auto slash = e.find('/');
  auto ip = parseIp(e.substr(0, slash));
  std::string_view bitsText = e.substr(slash + 1);
  if (!ip || bitsText.empty() || bitsText.size() > 3 ||
      !std::all_of(bitsText.begin(), bitsText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int bits = std::atoi(std::string(bitsText).c_str());
  if (bits > (ip->v4 ? 32 : 128)) return std::nullopt;
  return std::make_pair(*ip, bits);
}

// True when a request to host:port goes direct.
bool goesDirect(const std::string& noProxy, const std::string& host, const std::string& port) {
  if (host == "localhost" || endsWith(host, ".localhost")) return true;
  std::optional<Ip> hostIp = parseIp(host);
  // Decided before the list is read, so loopback goes direct even when noProxy is empty.
  if (hostIp && isLoopback(*hostIp)) return true;

  std::string_view rest(noProxy);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string entry = util::lower(trimBlanks(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.find('/') != std::string::npos) {
      if (auto cidr = parseCidr(entry); cidr && hostIp && samePrefix(*hostIp, cidr->first, cidr->second))
        return true;
      // An entry with a slash is only ever tried as a network; a malformed one is skipped, not
      // matched as a name.
      continue;
    }
    std::string entryHost = entry;
    std::string entryPort;
    if (entry.front() == '[') {
      std::size_t close = entry.find(']');
      if (close == std::string::npos) continue;
      entryHost = entry.substr(1, close - 1);
      std::string after = entry.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') continue;
        entryPort = after.substr(1);
      }
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      // Exactly one colon means host:port, as in "example.com:8080"; a bare IPv6 address has more
      // and stays whole.
      std::size_t colon = entry.find(':');
      entryHost = entry.substr(0, colon);
      entryPort = entry.substr(colon + 1);
    }
    if (entryHost.empty()) continue;
    bool portMatches = entryPort.empty() || entryPort == port;
    if (auto entryIp = parseIp(entryHost)) {
      if (hostIp && portMatches && hostIp->v4 == entryIp->v4 && hostIp->bytes == entryIp->bytes)
        return true;
      // An address entry must equal the host's address in full and never falls through to the
      // suffix match below.
      continue;
    }
    // "*.example.com" becomes ".example.com" and covers subdomains only. "example.com" covers
    // itself too, and the dot put before it keeps "notexample.com" from matching.
    if (startsWith(entryHost, "*.")) entryHost.erase(0, 1);
    bool matchesItself = entryHost.front() != '.';
    if (matchesItself) entryHost.insert(0, ".");
    if ((endsWith(host, entryHost) || (matchesItself && host == entryHost.substr(1))) && portMatches)
      return true;
  }
  return false;
}

}  // namespace

std::string proxyForTarget(const ProxyEnv& env, const Target& t) {
  if (!t.ok) return {};
  std::string proxy;
  if (t.scheme == "https") proxy = env.httpsProxy.empty() ? env.httpProxy : env.httpsProxy;
  else if (t.scheme == "http") proxy = env.httpProxy;
  // A scheme other than http or https leaves the proxy empty and so ends here as well.
  if (proxy.empty() || goesDirect(env.noProxy, t.host, t.port)) return {};
  if (proxy.find("://") == std::string::npos) proxy.insert(0, "http://");
  return proxy;
}

std::string proxyFor(const ProxyEnv& env, const std::string& url) {
  return proxyForTarget(env, parseTarget(url));
}

}  // namespace ddns::http
