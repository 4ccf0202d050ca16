// The names a run keeps: the top-level `domain`/`key` and the entries of `hosts`, and
// what the state holds of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "state/records.h"

namespace ddns::state {

// `hosts` holds at most this many entries.
inline constexpr std::size_t kMaxHosts = 100;
// The largest `ttl`, in seconds (a day).
inline constexpr std::int64_t kMaxTtl = 86400;

// One name a run keeps.
struct KeptName {
  std::string domain;  // the zone
  std::string key;     // the host record's name within it
  bool ipv4 = false;   // its A record is kept
  bool ipv6 = false;   // its AAAA record is kept
  int entry = -1;      // its place in `hosts`, from 0; -1: the top-level name
  std::int64_t ttl = 0;  // the TTL its updates and the records made carry; 0: the record's own
  bool create = false;   // a missing record of a switched-on family is made
  bool operator==(const KeptName&) const = default;
};

// The names in order: the top-level one, then each `hosts` entry. Without `hosts` the
// top-level name is always kept, as it is written (an empty key is its own fault, told
// where the record is looked for); with `hosts`, an empty top-level key means no
// top-level name. `fault`: the line of a fault that leaves nothing sound to do ("" when none).
struct KeptNames {
  std::vector<KeptName> names;
  std::string fault;
};
KeptNames keptNames(const Config& conf);

// The line of the fault that no name keeps either family, which leaves a run nothing
// to do; "" when one does.
std::string noFamilyFault(const std::vector<KeptName>& names);

// `key`.`domain`, or the domain itself for the key "@".
std::string hostName(const std::string& domain, const std::string& key);
inline std::string hostName(const KeptName& name) { return hostName(name.domain, name.key); }

// What a pass knows of one name: the addresses last published and the record ids.
struct NameState {
  std::string ipv4;
  std::string ipv4RecordId;
  std::string ipv6;
  std::string ipv6RecordId;
  bool operator==(const NameState&) const = default;
};

// The state of each name, in the order of `names`: the top-level name's from the seed
// members, every other one's from the first `hosts` entry of the same zone and key
// (letter case aside), empty for a name the state does not hold yet.
std::vector<NameState> namesState(const Database& db, const std::vector<KeptName>& names);

// `db` with the states of `names` in it: the seed members from the top-level name's
// (as they were when there is none), `hosts` made anew from the other names in their
// order, so that a name no longer kept leaves the file.
Database withNamesState(Database db, const std::vector<KeptName>& names, const std::vector<NameState>& states);

}  // namespace ddns::state
