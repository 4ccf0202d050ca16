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
// A family has at most this many sources.
inline constexpr std::size_t kMaxSources = 8;

// The sources of `family` (AF_INET, AF_INET6): the list when it names any, else the
// single URL; each once, in order, empty texts left out. `fault` is the line of a
// configuration fault that keeps the family from being looked up ("" when none).
struct FamilySources {
  std::vector<std::string> sources;
  bool fromList = false;      // the list took the place of the single URL
  std::size_t agree = 1;      // sources that must give the same address
  bool allowPrivate = false;  // `private` is 1
  std::string suffix;         // IPv6: the host part that replaces the last 64 bits, or ""
  std::string fault;
};
FamilySources familySources(const state::Config& conf, int family);

// One source's part in a family's lookup.
struct SourceResult {
  std::string source;
  LookupAnswer answer;
  bool asked = false;  // a run asks it (the answers after the outcome is known are not asked)
};

// A family's lookup: each source asked in order while its answer can still change the
// outcome, until `agree` of them gave the same address (compared as addresses).
struct FamilyLookup {
  std::string address;      // as the first agreeing source gave it, or with the suffix; "" when none
  std::size_t agreeing = 0;  // sources that gave that address
  std::vector<SourceResult> results;  // one per source, in order
  std::string failure;      // why no address: the reason of the suffix's result ("" otherwise)
};
FamilyLookup decideFamily(const FamilySources& family, int af,
                          const std::function<LookupAnswer(const std::string& source)>& ask);

// Asks the sources through `client`, all within `time`.
FamilyLookup lookUpFamily(http::Client& client, const FamilySources& family, int af,
                          std::chrono::milliseconds time = kFamilyLookupTime);

// "IPv4 sources disagree: ORIGIN ADDRESS, ORIGIN failed, ...", when at least one source
// gave an address but none reached `agree`; "" otherwise.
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

}  // namespace ddns::sources
