/*
 * Turns the configured sources of an address family into one address to publish, and words the
 * messages for when that fails. familySources gathers the sources and settings, lookUpFamily gives
 * each source a share of the time, and decideFamily asks them in order and counts equal answers.
 * The resulting FamilyLookup then goes to LookupReport, which remembers what it printed so that an
 * unchanged failure stays quiet. That memory lives in the report object, so it has to outlast a
 * single lookup to have any effect.
 */
#include "app/sources.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "app/output.h"
#include "util/printable.h"

namespace ddns {

namespace {

std::string sourcesText(std::size_t n) { return std::to_string(n) + (n == 1 ? " source" : " sources"); }

}  // namespace

FamilySources familySources(const Config& conf, int family) {
  FamilySources f;
  const bool v4 = family == AF_INET;
  const std::vector<std::string>& list = v4 ? conf.Ipv4Hosts : conf.Ipv6Hosts;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string& source = list[i];
    // Duplicates are found by exact text. The position counts dropped entries too: the list a, "",
    // a, b gives the sources a and b with positions 1 and 4, so messages match the list as
    // written.
    if (!source.empty() && std::find(f.sources.begin(), f.sources.end(), source) == f.sources.end()) {
      f.sources.push_back(source);
      f.positions.push_back(i + 1);
    }
  }
  f.fromList = !f.sources.empty();
  const std::string& single = v4 ? conf.Ipv4Host : conf.Ipv6Host;
  // A list holding nothing but empty texts counts as no list, and the single URL is used.
  if (!f.fromList && !single.empty()) {
    f.sources.push_back(single);
    f.positions.push_back(1);
  }
  f.allowPrivate = conf.Private == 1;
  if (!v4) f.suffix = conf.Ipv6Suffix;

  const char* listName = v4 ? "ipv4hosts" : "ipv6hosts";
  if (f.sources.size() > kMaxSources) {
    f.fault = std::string("config.json: \"") + listName + "\" has " + std::to_string(f.sources.size()) +
              " sources, at most " + std::to_string(kMaxSources);
  } else if (conf.Agree < 1) {
    // Tested before the cast to unsigned below, where -1 would become a huge count.
    f.fault = "config.json: \"agree\" is " + std::to_string(conf.Agree);
  } else if (f.sources.empty()) {
    // Comes before the comparison with the number of sources, so that a family without any is
    // reported as empty rather than as having too few.
    f.fault = std::string("config.json: \"") + (v4 ? "ipv4host" : "ipv6host") + "\" is empty";
  } else if (std::uint64_t(conf.Agree) > f.sources.size()) {
    f.fault = "config.json: \"agree\" is " + std::to_string(conf.Agree) + ", but " + familyName(family) + " has " +
              sourcesText(f.sources.size());
  } else if (!f.suffix.empty() && !isAddressOf(AF_INET6, f.suffix)) {
    f.fault = "config.json: \"ipv6suffix\" is not an IPv6 address";
  }
  // Kept at 1 or more even beside a fault, since an agreement of 0 would end decideFamily before
  // it asked anything.
  f.agree = conf.Agree < 1 ? 1 : std::size_t(conf.Agree);
  return f;
}

std::string withSuffix(const std::string& address, const std::string& suffix) {
  unsigned char a[16], s[16];
  if (!readAddress(AF_INET6, address, a) || !readAddress(AF_INET6, suffix, s)) return {};
  // Bytes 0 to 7 stay and 8 to 15 are replaced: 2001:db8:1:2:aaaa::1 with the suffix ::5 gives
  // 2001:db8:1:2::5.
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
  // Filled in before any source is asked, so those never reached still appear, with `asked` false.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t position = i < family.positions.size() ? family.positions[i] : i + 1;
    lookup.results.push_back({family.sources[i], position, {}, false});
  }
  // With three sources and `agree` 2, answers A and B leave best at 1 with one source to go, so
  // the third is asked. With `agree` 3 the same answers stop the loop, as 1 + 1 is below 3.
  for (std::size_t i = 0; i < n; ++i) {
    // Stop once an address is agreed, or when the sources left cannot make one so.
    // Otherwise each source left may still be needed: all of them are in play.
    if (best >= family.agree || best + (n - i) < family.agree) break;
    SourceResult& r = lookup.results[i];
    r.answer = ask(r.source, n - i);
    r.asked = true;
    // Zeroed because all 16 bytes are compared without a suffix, while an IPv4 address has only 4.
    unsigned char bytes[16] = {};
    if (r.answer.address.empty() || !readAddress(af, r.answer.address, bytes)) continue;
    auto g = std::find_if(groups.begin(), groups.end(),
                          [&](const Group& x) { return std::memcmp(x.bytes, bytes, compared) == 0; });
    if (g == groups.end()) {
      groups.push_back({{}, i, 0});
      // Taken again because push_back may move the groups and invalidate the old iterator. The
      // count starts at 0 and is raised below, as for a known group.
      g = groups.end() - 1;
      std::memcpy(g->bytes, bytes, sizeof bytes);
    }
    best = std::max(best, ++g->count);
    if (g->count >= family.agree) {
      lookup.address = lookup.results[g->first].answer.address;
      lookup.agreeing = g->count;
    }
  }
  lookup.distinct = groups.size();
  if (!lookup.address.empty() && af == AF_INET6 && !family.suffix.empty()) {
    lookup.address = withSuffix(lookup.address, family.suffix);
    unsigned char bytes[16] = {};
    // The combined address is one that no source gave, so it is judged on its own. On refusal
    // `failure` is set and the address cleared, which also keeps disagreementLine silent.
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
  // Fixed once for the whole family, so time a source leaves unused stays available to the later
  // ones.
  const auto deadline = Clock::now() + time;
  const Clock::duration floor = time / kShareFloorDivisor;
  return decideFamily(family, af, [&](const std::string& source, std::size_t inPlay) {
    const auto now = Clock::now();
    // Three sources in 60 s: the first may take 20 s, and if it ends after 2 s the second may take
    // 58 / 2 = 29 s. With eight, 7.5 s is raised to the 15 s floor, so four silent sources use up
    // everything and the fifth gets zero.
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
    // With a suffix, `distinct` counts prefixes, so differing addresses within one prefix also end
    // up here.
    return std::string(familyName(af)) + " sources: only " + std::to_string(gave) + " of " +
           std::to_string(lookup.needed) + " needed gave an address: " + list;
  }
  return std::string(familyName(af)) + " sources disagree: " + list;
}

void LookupReport::once(int af, const std::string& key, const std::string& kind, const std::string& line,
                        bool warning) {
  // A new key is inserted with its kind and printed; a known key keeps its old kind, which the
  // next line compares. The text of the line plays no part, so a changed reason of the same kind
  // is not printed.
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
  for (const SourceResult& r : lookup.results) {
    if (!r.asked) continue;
    if (r.answer.address.empty()) {
      once(af, r.source, r.answer.kind, prefix + sourceOrigin(r.source) + ": " + r.answer.reason, found);
    } else {
      // Forgotten on success, so that the same failure is printed again if it returns.
      printed_.erase({af, r.source});
    }
  }
  // The address built with the suffix was refused: named after the first source that agreed.
  if (!lookup.failure.empty()) {
    const auto first = std::find_if(lookup.results.begin(), lookup.results.end(),
                                    [](const SourceResult& r) { return !r.answer.address.empty(); });
    const std::string origin = first == lookup.results.end() ? std::string() : sourceOrigin(first->source);
    // The failure text serves as the kind, so another refused address is printed anew.
    once(af, "\nsuffix", lookup.failure, prefix + origin + ": " + lookup.failure, false);
  } else {
    printed_.erase({af, "\nsuffix"});
  }
  if (const std::string line = disagreementLine(lookup, af); !line.empty()) {
    // The whole line is the kind: a change in any address or in which source failed prints it
    // again.
    once(af, "\nagree", line, line, false);
  } else {
    printed_.erase({af, "\nagree"});
  }
}

}  // namespace ddns
