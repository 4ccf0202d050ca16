// The program's own two files: settings (config.json) and state (database.json).
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "fields/fields.h"

namespace ddns::state {

// A switch of a `hosts` entry that the entry does not give: the top-level one counts.
inline constexpr std::int64_t kSwitchNotGiven = INT64_MIN;

// One entry of config.json's `hosts`: one more name that a run keeps.
struct HostEntry {
  std::string Domain;  // the zone; "": the top-level `domain`
  std::string Key;     // the host record's name within the zone (required)
  std::int64_t Ipv4 = kSwitchNotGiven;  // 1: keep its A record; not given: the top-level switch
  std::int64_t Ipv6 = kSwitchNotGiven;
  std::int64_t Ttl = kSwitchNotGiven;     // not given: the top-level `ttl`
  std::int64_t Create = kSwitchNotGiven;  // not given: the top-level `create`

  static const fields::Schema& schema();
  bool operator==(const HostEntry&) const = default;
};

struct Config {
  std::string AppId;      // access key id for the DNS API
  std::string AppSecret;  // access key secret
  std::string Domain;     // the zone that holds the host's records
  std::string Key;        // the host record's name within the zone
  std::int64_t Loop = 0;  // passes; below 1 counts as 1
  std::int64_t Sleep = 0; // pause after each pass in seconds; below 0 counts as 60
  std::int64_t Ipv4 = 0;  // 1: keep the A record up to date
  std::int64_t Ipv6 = 0;  // 1: keep the AAAA record up to date
  std::int64_t LogTime = 0;  // 1: write database.json after every pass
  std::string Ipv4Host;   // URL of the IPv4 address-lookup service
  std::string Ipv6Host;   // URL of the IPv6 address-lookup service
  // The sources of each family in order (a URL or "iface:NAME"); when not empty,
  // in place of Ipv4Host / Ipv6Host.
  std::vector<std::string> Ipv4Hosts;
  std::vector<std::string> Ipv6Hosts;
  std::int64_t Agree = 1;    // sources that must give the same address
  // The same for one family, in place of Agree; not given: Agree counts.
  std::int64_t Ipv4Agree = kSwitchNotGiven;
  std::int64_t Ipv6Agree = kSwitchNotGiven;
  std::int64_t Private = 0;  // 1: addresses of private and other special ranges count too
  std::string Ipv6Suffix;    // its last 64 bits replace those of the IPv6 address found
  std::string Ping;       // heartbeat URL, asked after a run that ended with 0
  std::string PingFail;   // heartbeat URL for a run that ended with 3; "": derived from Ping
  std::vector<HostEntry> Hosts;  // more names kept by the same run, after the top-level one
  std::int64_t Ttl = 0;      // the TTL every update and every record made carries; 0: the record's own
  std::int64_t Create = 0;   // 1: a missing record of a switched-on family is made

  static const fields::Schema& schema();
  bool operator==(const Config&) const = default;
};

// What database.json keeps of one name of `hosts`.
struct HostState {
  std::string Domain;
  std::string Key;
  std::string Ipv4;
  std::string Ipv4RecordId;
  std::string Ipv6;
  std::string Ipv6RecordId;

  static const fields::Schema& schema();
  bool operator==(const HostState&) const = default;
};

struct Database {
  std::string Ipv4;          // IPv4 address last stored, as the lookup returned it
  std::string Ipv4RecordId;  // id of the host's A record
  std::string Ipv6;
  std::string Ipv6RecordId;
  std::string LastTime;      // local time of the latest pass, "YYYY-MM-DD HH:MM:SS"
  std::vector<HostState> Hosts;  // the names of config.json's `hosts`; written only when not empty

  static const fields::Schema& schema();
  bool operator==(const Database&) const = default;
};

}  // namespace ddns::state
