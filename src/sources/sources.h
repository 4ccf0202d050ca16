// A family's sources as config.json lists them, the agreement among their answers,
// and the lines a run prints about failed sources.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sources/lookup.h"
#include "state/records.h"

namespace ddns::sources {

// A family's lookups end within this time in all.
inline constexpr std::chrono::seconds kFamilyLookupTime{60};
// Each source asked gets at least the family's time divided by this (15 s of the 60 s),
// or all that is left when less: a floor that is a part of the family's time, so that a
// test with a shorter time sees the same shares, scaled.
inline constexpr int kShareFloorDivisor = 4;
// A family has at most this many sources.
inline constexpr std::size_t kMaxSources = 8;

// The sources of `family` (AF_INET, AF_INET6): the list when it names any, else the
// single URL; in order, empty texts left out. Sources that are one service count once:
// URLs that are equal once normalised (http::normalizedUrl), and interfaces of one
// index (an alternative name is the same interface). `fault` is the line of a
// configuration fault that keeps the family from being looked up ("" when none); the
// bound on sources and `agree` count services.
struct FamilySources {
  std::vector<std::string> sources;
  // Per source (both may be left empty: then the sources are distinct, at positions
  // 1, 2, ...): its position in the list as written, counted from 1, and the index of
  // the first source of its service (its own index when it is that first one).
  std::vector<std::size_t> positions;
  std::vector<std::size_t> serviceOf;
  bool fromList = false;      // the list took the place of the single URL
  std::size_t agree = 1;      // services that must give the same address
  bool allowPrivate = false;  // `private` is 1
  std::string suffix;         // IPv6: the host part that replaces the last 64 bits, or ""
  std::string fault;

  std::size_t position(std::size_t i) const { return i < positions.size() ? positions[i] : i + 1; }
  std::size_t firstOfService(std::size_t i) const { return i < serviceOf.size() ? serviceOf[i] : i; }
  std::size_t services() const;  // distinct services among the sources
};
FamilySources familySources(const state::Config& conf, int family);

// One source's part in a family's lookup.
struct SourceResult {
  std::string source;
  LookupAnswer answer;
  bool asked = false;  // a run asks it (the answers after the outcome is known are not asked)
  std::size_t position = 0;  // in the list as written, from 1
  // The position of the earlier source that is the same service, or 0. Such a source
  // counts once with that one: it is not asked, or, when its answer came from that
  // service through a redirect, its answer is that service's (one address at most).
  std::size_t sameServiceAs = 0;
};

// A family's lookup: each service asked in order, through the first source that names
// it, while its answer can still change the outcome, until `agree` services gave the
// same address (compared as addresses). An answer that came from another source's URL
// after redirects, or from the same final URL as another's, counts for that service:
// the later of the two sources in the list is then a second spelling, not asked when
// it is still to come.
struct FamilyLookup {
  std::string address;      // as the first agreeing source gave it, or with the suffix; "" when none
  std::size_t agreeing = 0;  // services that gave that address
  std::size_t services = 0;  // distinct services among the sources, redirects seen included
  std::size_t needed = 1;    // services that had to agree (`agree`)
  std::size_t distinct = 0;  // different addresses among the answers (with a suffix: prefixes)
  std::vector<SourceResult> results;  // one per source, in order
  std::string failure;      // why no address: the reason of the suffix's result ("" otherwise)
};
// `ask` is told how many sources could still change the outcome, `source` included.
FamilyLookup decideFamily(const FamilySources& family, int af,
                          const std::function<LookupAnswer(const std::string& source, std::size_t inPlay)>& ask);

// Asks the sources through `client`, all within `time`. A source asked when k sources
// could still change the outcome gets (time left) / k, but at least time /
// kShareFloorDivisor, or all that is left when less; connecting and name resolution
// count towards it. What a source that ended early left unused goes to the next.
FamilyLookup lookUpFamily(http::Client& client, const FamilySources& family, int af,
                          std::chrono::milliseconds time = kFamilyLookupTime);

// When no address reached `agree` but at least one source gave one, the line that
// names each source asked by its position and origin: "IPv4 sources disagree: #1
// ORIGIN ADDRESS, #2 ORIGIN failed, ...", or, when the addresses given are all the same
// but too few, "IPv4 sources: only 1 of 2 needed gave an address: #1 ..."; "" otherwise.
std::string disagreementLine(const FamilyLookup& lookup, int af);

// The address `address` with its last 64 bits those of `suffix` (both IPv6), in
// canonical form; "" when either is no IPv6 address.
std::string withSuffix(const std::string& address, const std::string& suffix);

// Prints the lines of failed sources and disagreements, each once for as long as its
// kind of failure stays the same, again after a success or with another kind.
class LookupReport {
 public:
  // The lines of one family's lookup: a failed source's line is a warning when the
  // family's address was still found, else a failure; a source that is the same
  // service as an earlier one is a warning, once per run.
  void report(const FamilyLookup& lookup, int af);

 private:
  void once(int af, const std::string& key, const std::string& kind, const std::string& line, bool warning);
  std::map<std::pair<int, std::string>, std::string> printed_;  // (family, source) -> kind
};

}  // namespace ddns::sources
