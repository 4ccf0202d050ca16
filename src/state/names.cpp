#include "state/names.h"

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

bool sameName(const std::string& domainA, const std::string& keyA, const std::string& domainB,
              const std::string& keyB) {
  return fields::equalFold(domainA, domainB) && fields::equalFold(keyA, keyB);
}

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
  if (conf.Hosts.empty() || !conf.Key.empty()) {
    kept.names.push_back(
        KeptName{conf.Domain, conf.Key, conf.Ipv4 == 1, conf.Ipv6 == 1, -1, conf.Ttl, conf.Create == 1});
  }
  for (std::size_t i = 0; i < conf.Hosts.size(); ++i) {
    const HostEntry& entry = conf.Hosts[i];
    const std::string at = "config.json: hosts[" + std::to_string(i) + "]";
    if (entry.Key.empty()) {
      kept.fault = at + " has no \"key\"";
      return kept;
    }
    KeptName name{entry.Domain.empty() ? conf.Domain : entry.Domain,
                  entry.Key,
                  switchOn(entry.Ipv4, conf.Ipv4),
                  switchOn(entry.Ipv6, conf.Ipv6),
                  int(i),
                  ownOr(entry.Ttl, conf.Ttl),
                  switchOn(entry.Create, conf.Create)};
    if (kept.fault = ttlFault("hosts[" + std::to_string(i) + "].ttl", name.ttl); !kept.fault.empty()) return kept;
    for (const KeptName& before : kept.names) {
      if (sameName(before.domain, before.key, name.domain, name.key)) {
        kept.fault = at + " is " + util::printable(hostName(name)) + " again";
        return kept;
      }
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
  for (const KeptName& name : names) {
    NameState state;
    if (name.entry < 0) {
      state = NameState{db.Ipv4, db.Ipv4RecordId, db.Ipv6, db.Ipv6RecordId};
    } else {
      for (const HostState& held : db.Hosts) {
        if (sameName(held.Domain, held.Key, name.domain, name.key)) {
          state = NameState{held.Ipv4, held.Ipv4RecordId, held.Ipv6, held.Ipv6RecordId};
          break;  // the first entry of a name counts
        }
      }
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
