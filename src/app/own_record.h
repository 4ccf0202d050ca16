// The host at the DNS service: its zone client, its name, and its own record (finding
// it and pointing it at an address).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "api/error.h"
#include "app/env_settings.h"
#include "state/records.h"
#include "dns/client.h"

namespace ddns {

// The DNS API client for the host's zone, with the credentials of `conf`.
std::unique_ptr<dns::Client> newApiClient(const state::Config& conf, const EnvSettings& env);

// The host's name: `key`.`domain`, or the domain itself for the key "@".
std::string hostName(const state::Config& conf);

// The host's own record of one type: the first one listed, on any page, whose RR
// equals the key (ASCII case ignored) and whose Type is the type.
// Failed: one line says why; it is printed unless `print` is false.
struct OwnRecord {
  enum Outcome { Found, NotFound, Failed } outcome = NotFound;
  dns::RecordType record;  // when Found
  std::string failure;     // when Failed: the reason the line gives, printable
  api::Error error;        // when Failed: of kind Settings also where the host has no name (nothing was sent)
};
OwnRecord findOwnRecord(dns::Client& client, const std::string& domain, const std::string& key,
                        const std::string& type, bool print = true);

// Points `record` (as its confirming look-up gave it) at `address`, and changes
// nothing else of it: the update carries the record's own TTL (when above 0) and line
// (when not empty), which the service would otherwise set back to its defaults; or,
// with `ttl` above 0 (config.json's), that TTL in place of the record's. When the
// service refuses the record's own TTL (refusedTtl), the update is sent once more
// without it, after a warning. Failures print one line. Gone: the service no longer
// knows the record id.
enum class UpdateOutcome { Done, Failed, Gone };
struct Updated {
  UpdateOutcome outcome = UpdateOutcome::Done;
  api::Error error;  // when Failed or Gone: why (of kind Settings when nothing was sent)
};
Updated updateRecord(dns::Client& client, const std::string& zone, const dns::RecordType& record,
                     const std::string& key, const std::string& address, const std::string& type, std::int64_t ttl);

// Whether `error` is the service's refusal of the TTL an update carried: its Code
// holds "TTL", in those capitals ("Throttling" holds "ttl" in small letters).
bool refusedTtl(const api::Error& error);

// When `error` is the service's answer to a caller over its request rate (a Code that
// begins with "Throttling", or the status 429 whatever the body), the code the lines
// name it by: the Code, printable, or "status 429" when the answer carries none; else "".
std::string throttlingCode(const api::Error& error);

}  // namespace ddns
