// The program's own two files: settings (config.json) and state (database.json).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fields/fields.h"

namespace ddns::state {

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
  std::int64_t Private = 0;  // 1: addresses of private and other special ranges count too
  std::string Ipv6Suffix;    // its last 64 bits replace those of the IPv6 address found
  std::string Ping;       // heartbeat URL, asked after a run that ended with 0
  std::string PingFail;   // heartbeat URL for a run that ended with 3; "": derived from Ping

  static const fields::Schema& schema();
  bool operator==(const Config&) const = default;
};

struct Database {
  std::string Ipv4;          // IPv4 address last stored, as the lookup returned it
  std::string Ipv4RecordId;  // id of the host's A record
  std::string Ipv6;
  std::string Ipv6RecordId;
  std::string LastTime;      // local time of the latest pass, "YYYY-MM-DD HH:MM:SS"

  static const fields::Schema& schema();
  bool operator==(const Database&) const = default;
};

}  // namespace ddns::state
