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

#include "app/lookup.h"
#include "app/records.h"

namespace ddns {

// A family's lookups end within this time in all.
inline constexpr std::chrono::seconds kFamilyLookupTime{60};
// Each source asked gets at least the family's time divided by this (15 s of the 60 s),
// or all that is left when less: a floor that is a part of the family's time, so that a
// test with a shorter time sees the same shares, scaled.
inline constexpr int kShareFloorDivisor = 4;
// A family has at most this many sources.
inline constexpr std::size_t kMaxSources = 8;

// The sources of `family` (AF_INET, AF_INET6): the list when it names any, else the
// single URL; each once, in order, empty texts left out. `fault` is the line of a
// configuration fault that keeps the family from being looked up ("" when none).
struct FamilySources {
  std::vector<std::string> sources;
  std::vector<std::size_t> positions;  // of each source in the list as written, from 1
  bool fromList = false;      // the list took the place of the single URL
  std::size_t agree = 1;      // sources that must give the same address
  bool allowPrivate = false;  // `private` is 1
  std::string suffix;         // IPv6: the host part that replaces the last 64 bits, or ""
  std::string fault;
};
FamilySources familySources(const Config& conf, int family);

// One source's part in a family's lookup.
struct SourceResult {
  std::string source;
  std::size_t position = 0;  // in the list as written, from 1
  LookupAnswer answer;
  bool asked = false;  // a run asks it (the answers after the outcome is known are not asked)
};

// A family's lookup: each source asked in order while its answer can still change the
// outcome, until `agree` of them gave the same address (compared as addresses; with a
// suffix, on the first 64 bits, which is what is published).
struct FamilyLookup {
  std::string address;      // as the first agreeing source gave it, or with the suffix; "" when none
  std::size_t agreeing = 0;  // sources that gave that address
  std::size_t needed = 1;    // sources that had to agree (`agree`)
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
  // family's address was still found, else a failure.
  void report(const FamilyLookup& lookup, int af);

 private:
  void once(int af, const std::string& key, const std::string& kind, const std::string& line, bool warning);
  std::map<std::pair<int, std::string>, std::string> printed_;  // (family, source) -> kind
};

}  // namespace ddns
