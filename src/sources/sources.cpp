#include "sources/sources.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "http/client.h"
#include "util/output.h"
#include "util/printable.h"

namespace ddns::sources {

using state::Config;
using util::printFailure;
using util::printWarning;

namespace {

constexpr std::string_view kInterfacePrefix = "iface:";

std::string sourcesText(std::size_t n) { return std::to_string(n) + (n == 1 ? " source" : " sources"); }

// Whether the IPv6 address `suffix` has a bit set in its last 64: with none, the
// address made from it would be the subnet-router anycast address of the prefix.
bool hasHostPart(const std::string& suffix) {
  unsigned char bytes[16] = {};
  readAddress(AF_INET6, suffix, bytes);
  return std::any_of(bytes + 8, bytes + 16, [](unsigned char b) { return b != 0; });
}

// What two sources of one service share: the URL normalised, or the interface's index
// (which an alternative name resolves to as well); a name no interface has just now
// stands for itself.
std::string serviceKey(const std::string& source) {
  if (!source.starts_with(kInterfacePrefix)) return "url " + http::normalizedUrl(source);
  const std::string name = source.substr(kInterfacePrefix.size());
  const unsigned index = name.empty() || name.size() >= IF_NAMESIZE || name.find('\0') != std::string::npos
                             ? 0
                             : ::if_nametoindex(name.c_str());
  return index == 0 ? "iface name " + name : "iface index " + std::to_string(index);
}

}  // namespace

std::size_t FamilySources::services() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) n += firstOfService(i) == i ? 1 : 0;
  return n;
}

FamilySources familySources(const Config& conf, int family) {
  FamilySources f;
  const bool v4 = family == AF_INET;
  const std::vector<std::string>& list = v4 ? conf.Ipv4Hosts : conf.Ipv6Hosts;
  std::map<std::string, std::size_t> firstByKey;
  for (std::size_t at = 0; at < list.size(); ++at) {
    if (list[at].empty()) continue;
    const auto known = firstByKey.try_emplace(serviceKey(list[at]), f.sources.size()).first;
    f.serviceOf.push_back(known->second);
    f.positions.push_back(at + 1);
    f.sources.push_back(list[at]);
  }
  f.fromList = !f.sources.empty();
  const std::string& single = v4 ? conf.Ipv4Host : conf.Ipv6Host;
  if (!f.fromList && !single.empty()) {
    f.sources.push_back(single);
    f.positions.push_back(1);
    f.serviceOf.push_back(0);
  }
  f.allowPrivate = conf.Private == 1;
  if (!v4) f.suffix = conf.Ipv6Suffix;

  const char* listName = v4 ? "ipv4hosts" : "ipv6hosts";
  // The family's own agreement, when given, else the one of both; a fault names the member it came from.
  const std::int64_t ownAgree = v4 ? conf.Ipv4Agree : conf.Ipv6Agree;
  const bool agreeOwn = ownAgree != state::kSwitchNotGiven;
  const std::int64_t agree = agreeOwn ? ownAgree : conf.Agree;
  const std::string agreeIs =
      std::string("config.json: \"") + (!agreeOwn ? "agree" : v4 ? "ipv4agree" : "ipv6agree") + "\" is ";
  const std::size_t services = f.services();
  if (services > kMaxSources) {
    f.fault = std::string("config.json: \"") + listName + "\" has " + std::to_string(services) +
              " sources, at most " + std::to_string(kMaxSources);
  } else if (agree < 1) {
    f.fault = agreeIs + std::to_string(agree);
  } else if (f.sources.empty()) {
    f.fault = std::string("config.json: \"") + (v4 ? "ipv4host" : "ipv6host") + "\" is empty";
  } else if (std::uint64_t(agree) > services) {
    f.fault = agreeIs + std::to_string(agree) + ", but " + familyName(family) + " has " + sourcesText(services);
  } else if (!f.suffix.empty() && !isAddressOf(AF_INET6, f.suffix)) {
    f.fault = "config.json: \"ipv6suffix\" is not an IPv6 address";
  } else if (!f.suffix.empty() && !hasHostPart(f.suffix)) {
    f.fault = "config.json: \"ipv6suffix\" leaves no host part";
  }
  f.agree = agree < 1 ? 1 : std::size_t(agree);
  return f;
}

std::string withSuffix(const std::string& address, const std::string& suffix) {
  unsigned char a[16], s[16];
  if (!readAddress(AF_INET6, address, a) || !readAddress(AF_INET6, suffix, s)) return {};
  std::memcpy(a + 8, s + 8, 8);
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, a, text, sizeof text);
  return text;
}

FamilyLookup decideFamily(const FamilySources& family, int af,
                          const std::function<LookupAnswer(const std::string& source, std::size_t inPlay)>& ask) {
  FamilyLookup lookup;
  lookup.needed = family.agree;
  struct Group {
    unsigned char bytes[16];
    std::size_t first;  // the index of the first source that gave it
    std::size_t count;
  };
  std::vector<Group> groups;
  std::size_t best = 0;  // the largest count
  // With a suffix only the first 64 bits of an answer are published, so only they
  // need to agree.
  const std::size_t compared = af == AF_INET6 && !family.suffix.empty() ? 8 : 16;
  const std::size_t n = family.sources.size();
  lookup.results.reserve(n);
  // service[i]: the first source of source i's service, never after i; a redirect can
  // join two services into one.
  std::vector<std::size_t> service(n);
  std::vector<bool> counted(n, false);  // by a service's first source: its address counts already
  // A URL normalised -> a source that reached it. Made at the first redirect only: an
  // answer that came from its own URL joins no other service, and a pass without a
  // redirect spares parsing every URL again.
  std::map<std::string, std::size_t> byUrl;
  bool byUrlMade = false;
  std::size_t left = 0;  // services not asked yet
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& s = family.sources[i];
    lookup.results.push_back({s, {}, false, family.position(i)});
    service[i] = std::min(family.firstOfService(i), i);
    if (service[i] != i) continue;
    ++left;
  }
  // A redirect can show two services to be one; with a single service there is none to
  // join it to, and no URL is normalised (the usual family of one source, every pass).
  const bool joinable = left > 1;
  for (std::size_t i = 0; i < n; ++i) {
    if (service[i] != i) continue;  // a second spelling of a service asked before
    // Stop once an address is agreed, or when the services left cannot make one so.
    if (best >= family.agree || best + left < family.agree) break;
    SourceResult& r = lookup.results[i];
    r.answer = ask(r.source, left);  // the services not asked yet, this one included
    r.asked = true;
    --left;
    if (joinable && !r.answer.finalUrl.empty() && r.answer.finalUrl != r.source) {
      if (!byUrlMade) {
        for (std::size_t k = 0; k < n; ++k) {
          const std::string& other = family.sources[k];
          if (service[k] == k && !other.starts_with(kInterfacePrefix)) byUrl.emplace(http::normalizedUrl(other), k);
        }
        byUrlMade = true;
      }
      const auto reached = byUrl.try_emplace(http::normalizedUrl(r.answer.finalUrl), i).first;
      if (const std::size_t other = service[reached->second]; other != i) {
        // The answer came from another source's service: the two are one, named after
        // the earlier; a later one is not asked.
        const std::size_t first = std::min(other, i), second = std::max(other, i);
        for (std::size_t& k : service) k = k == second ? first : k;
        if (second == other) --left;
        counted[first] = counted[first] || counted[second];
      }
    }
    unsigned char bytes[16] = {};
    if (r.answer.address.empty() || !readAddress(af, r.answer.address, bytes)) continue;
    if (counted[service[i]]) continue;  // its service gave an address already
    counted[service[i]] = true;
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const Group& x) { return std::memcmp(x.bytes, bytes, compared) == 0; });
    if (g == groups.end()) {
      groups.push_back({{}, i, 0});
      g = groups.end() - 1;
      std::memcpy(g->bytes, bytes, sizeof bytes);
    }
    best = std::max(best, ++g->count);
    if (g->count >= family.agree) {
      lookup.address = lookup.results[g->first].answer.address;
      lookup.agreeing = g->count;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (service[i] != i) lookup.results[i].sameServiceAs = family.position(service[i]);
    lookup.services += service[i] == i ? 1 : 0;
  }
  lookup.distinct = groups.size();
  if (!lookup.address.empty() && af == AF_INET6 && !family.suffix.empty()) {
    lookup.address = withSuffix(lookup.address, family.suffix);
    unsigned char bytes[16] = {};
    if (!family.allowPrivate && readAddress(AF_INET6, lookup.address, bytes) && !isPublicAddress(AF_INET6, bytes)) {
      lookup.failure = "not a public address: " + lookup.address;
      lookup.address.clear();
    }
  }
  return lookup;
}

FamilyLookup lookUpFamily(http::Client& client, const FamilySources& family, int af,
                          std::chrono::milliseconds time) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + time;
  const Clock::duration floor = time / kShareFloorDivisor;
  return decideFamily(family, af, [&](const std::string& source, std::size_t inPlay) {
    const auto now = Clock::now();
    const Clock::duration left = std::max(deadline - now, Clock::duration::zero());
    // A source that never answers takes its share only, and the next is still asked.
    const Clock::duration share = std::min(left, std::max(left / static_cast<Clock::rep>(inPlay), floor));
    return lookUpSource(client, source, af, family.allowPrivate, now + share);
  });
}

std::string disagreementLine(const FamilyLookup& lookup, int af) {
  if (!lookup.address.empty() || !lookup.failure.empty()) return {};
  std::string list;
  std::size_t gave = 0;  // sources that gave an address
  for (const SourceResult& r : lookup.results) {
    if (!r.asked) continue;
    list += (list.empty() ? "#" : ", #") + std::to_string(r.position) + " " + sourceOrigin(r.source) + " " +
            (r.answer.address.empty() ? std::string("failed") : util::printable(r.answer.address, 64));
    if (!r.answer.address.empty()) ++gave;
  }
  // No address at all: each source's own line says why.
  if (gave == 0) return {};
  // The addresses given agree, there are just too few of them.
  if (lookup.distinct <= 1) {
    return std::string(familyName(af)) + " sources: only " + std::to_string(gave) + " of " +
           std::to_string(lookup.needed) + " needed gave an address: " + list;
  }
  return std::string(familyName(af)) + " sources disagree: " + list;
}

void LookupReport::once(int af, const std::string& key, const std::string& kind, const std::string& line,
                        bool warning) {
  auto [at, fresh] = printed_.try_emplace({af, key}, kind);
  if (!fresh && at->second == kind) return;
  at->second = kind;
  if (warning) {
    printWarning(line + "\n");
  } else {
    printFailure(line + "\n");
  }
}

void LookupReport::report(const FamilyLookup& lookup, int af) {
  const bool found = !lookup.address.empty();
  const std::string prefix = std::string(familyName(af)) + " lookup failed: ";
  // A second spelling of a service: once per run (never erased).
  for (const SourceResult& r : lookup.results) {
    if (r.sameServiceAs == 0) continue;
    once(af, "\nsame " + std::to_string(r.position), "same",
         std::string("config.json: \"") + (af == AF_INET ? "ipv4hosts" : "ipv6hosts") + "\" source " +
             std::to_string(r.position) + " is the same service as source " + std::to_string(r.sameServiceAs) +
             "; it counts once",
         true);
  }
  for (const SourceResult& r : lookup.results) {
    if (!r.asked) continue;
    if (r.answer.address.empty()) {
      once(af, r.source, r.answer.kind, prefix + sourceOrigin(r.source) + ": " + r.answer.reason, found);
    } else {
      printed_.erase({af, r.source});
    }
  }
  // The address built with the suffix was refused: named after the first source that agreed.
  if (!lookup.failure.empty()) {
    const auto first = std::find_if(lookup.results.begin(), lookup.results.end(),
                                    [](const SourceResult& r) { return !r.answer.address.empty(); });
    const std::string origin = first == lookup.results.end() ? std::string() : sourceOrigin(first->source);
    once(af, "\nsuffix", lookup.failure, prefix + origin + ": " + lookup.failure, false);
  } else {
    printed_.erase({af, "\nsuffix"});
  }
  if (const std::string line = disagreementLine(lookup, af); !line.empty()) {
    once(af, "\nagree", line, line, false);
  } else {
    printed_.erase({af, "\nagree"});
  }
}

}  // namespace ddns::sources
