#include "state/names.h"

#include <string_view>
#include <unordered_map>

#include "fields/fields.h"
#include "util/printable.h"

namespace ddns::state {
namespace {

std::int64_t ownOr(std::int64_t own, std::int64_t topLevel) { return own == kSwitchNotGiven ? topLevel : own; }
bool switchOn(std::int64_t own, std::int64_t topLevel) { return ownOr(own, topLevel) == 1; }

// The line of a `ttl` out of its range, "" for one within it.
std::string ttlFault(const std::string& member, std::int64_t ttl) {
  if (ttl >= 0 && ttl <= kMaxTtl) return {};
  return "config.json: \"" + member + "\" is " + std::to_string(ttl) + ", from 0 (not set) to " +
         std::to_string(kMaxTtl);
}

bool sameName(std::string_view domainA, std::string_view keyA, std::string_view domainB, std::string_view keyB) {
  return fields::equalFold(domainA, domainB) && fields::equalFold(keyA, keyB);
}

// A zone and a key, viewed in strings that outlive the index that holds them.
struct NameView {
  std::string_view domain;
  std::string_view key;
};

// Hashes a name with ASCII letter case folded (FNV-1a), so that two names equal by
// sameName hash alike; the zone's length keeps "a.b"+"c" apart from "a"+"b.c".
struct FoldedHash {
  std::size_t operator()(const NameView& n) const {
    std::uint64_t h = 14695981039346656037ull;
    const auto add = [&h](unsigned char c) {
      h ^= c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
      h *= 1099511628211ull;
    };
    for (const char c : n.domain) add(static_cast<unsigned char>(c));
    h ^= n.domain.size();
    h *= 1099511628211ull;
    for (const char c : n.key) add(static_cast<unsigned char>(c));
    return static_cast<std::size_t>(h);
  }
};

struct SameName {
  bool operator()(const NameView& a, const NameView& b) const { return sameName(a.domain, a.key, b.domain, b.key); }
};

// Names found by zone and key, letter case aside, each with the place it was first
// added at: a hundred names are matched in one step each rather than against each other.
using NameIndex = std::unordered_map<NameView, std::size_t, FoldedHash, SameName>;

}  // namespace

std::string hostName(const std::string& domain, const std::string& key) {
  return key == "@" ? domain : key + "." + domain;
}

KeptNames keptNames(const Config& conf) {
  KeptNames kept;
  if (conf.Hosts.size() > kMaxHosts) {
    kept.fault = "config.json: \"hosts\" has " + std::to_string(conf.Hosts.size()) + " entries, at most " +
                 std::to_string(kMaxHosts);
    return kept;
  }
  if (kept.fault = ttlFault("ttl", conf.Ttl); !kept.fault.empty()) return kept;
  // The names so far, viewed in `conf`'s strings (those of `kept.names` move as it grows).
  NameIndex seen;
  seen.reserve(conf.Hosts.size() + 1);
  kept.names.reserve(conf.Hosts.size() + 1);
  if (conf.Hosts.empty() || !conf.Key.empty()) {
    kept.names.push_back(
        KeptName{conf.Domain, conf.Key, conf.Ipv4 == 1, conf.Ipv6 == 1, -1, conf.Ttl, conf.Create == 1});
    seen.emplace(NameView{conf.Domain, conf.Key}, 0);
  }
  for (std::size_t i = 0; i < conf.Hosts.size(); ++i) {
    const HostEntry& entry = conf.Hosts[i];
    const auto at = [i] { return "config.json: hosts[" + std::to_string(i) + "]"; };  // told only with a fault
    if (entry.Key.empty()) {
      kept.fault = at() + " has no \"key\"";
      return kept;
    }
    const std::string& domain = entry.Domain.empty() ? conf.Domain : entry.Domain;
    KeptName name{domain,
                  entry.Key,
                  switchOn(entry.Ipv4, conf.Ipv4),
                  switchOn(entry.Ipv6, conf.Ipv6),
                  int(i),
                  ownOr(entry.Ttl, conf.Ttl),
                  switchOn(entry.Create, conf.Create)};
    if (kept.fault = ttlFault("hosts[" + std::to_string(i) + "].ttl", name.ttl); !kept.fault.empty()) return kept;
    if (!seen.emplace(NameView{domain, entry.Key}, kept.names.size()).second) {
      kept.fault = at() + " is " + util::printable(hostName(name)) + " again";
      return kept;
    }
    kept.names.push_back(std::move(name));
  }
  return kept;
}

std::string noFamilyFault(const std::vector<KeptName>& names) {
  for (const KeptName& name : names) {
    if (name.ipv4 || name.ipv6) return {};
  }
  return "config.json: no address family is switched on (\"ipv4\" and \"ipv6\" are not 1)";
}

std::vector<NameState> namesState(const Database& db, const std::vector<KeptName>& names) {
  std::vector<NameState> states;
  states.reserve(names.size());
  NameIndex held;  // each name of the state at its first entry: the first entry of a name counts
  held.reserve(db.Hosts.size());
  for (std::size_t i = 0; i < db.Hosts.size(); ++i) held.emplace(NameView{db.Hosts[i].Domain, db.Hosts[i].Key}, i);
  for (const KeptName& name : names) {
    NameState state;
    if (name.entry < 0) {
      state = NameState{db.Ipv4, db.Ipv4RecordId, db.Ipv6, db.Ipv6RecordId};
    } else if (const auto found = held.find(NameView{name.domain, name.key}); found != held.end()) {
      const HostState& h = db.Hosts[found->second];
      state = NameState{h.Ipv4, h.Ipv4RecordId, h.Ipv6, h.Ipv6RecordId};
    }
    states.push_back(std::move(state));
  }
  return states;
}

Database withNamesState(Database db, const std::vector<KeptName>& names, const std::vector<NameState>& states) {
  db.Hosts.clear();
  for (std::size_t i = 0; i < names.size() && i < states.size(); ++i) {
    const NameState& s = states[i];
    if (names[i].entry < 0) {
      db.Ipv4 = s.ipv4;
      db.Ipv4RecordId = s.ipv4RecordId;
      db.Ipv6 = s.ipv6;
      db.Ipv6RecordId = s.ipv6RecordId;
    } else {
      db.Hosts.push_back(HostState{names[i].domain, names[i].key, s.ipv4, s.ipv4RecordId, s.ipv6, s.ipv6RecordId});
    }
  }
  return db;
}

}  // namespace ddns::state
