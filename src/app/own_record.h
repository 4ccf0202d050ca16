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
// equals the key (ASCII case ignored) and whose Type is the type. Every page of the
// search is read, so that the own records are counted and a record that is missing is
// known to be missing.
// Failed: one line says why; it is printed unless `print` is false. So is the warning
// of more than one own record (ownRecordsWarning).
struct OwnRecord {
  enum Outcome { Found, NotFound, Failed } outcome = NotFound;
  dns::RecordType record;  // when Found: the first one listed
  std::int64_t count = 0;  // the own records listed
  bool complete = false;   // every record the search matched was listed (no page missing, none past the limit)
  std::string failure;     // when Failed: the reason the line gives, printable
  api::Error error;        // when Failed: of kind Settings also where the host has no name (nothing was sent)
};
OwnRecord findOwnRecord(dns::Client& client, const std::string& domain, const std::string& key,
                        const std::string& type, bool print = true);

// "2 A records HOST; only the first is kept" when the search listed more than one own
// record, "" otherwise; `host` is the name as the line shows it.
std::string ownRecordsWarning(const OwnRecord& own, const std::string& host, const std::string& type);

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

// Makes the host's record of `type`, holding `address` and, when `ttl` is above 0, that
// TTL. Done prints "created TYPE HOST ADDRESS"; Failed prints the service's refusal as
// an update's failure is printed. Duplicate: the service holds such a record already
// (made by another writer meanwhile); nothing is printed.
enum class CreateOutcome { Done, Duplicate, Failed };
struct Created {
  CreateOutcome outcome = CreateOutcome::Done;
  std::string recordId;  // when Done: the new record's id, as the service gave it
  api::Error error;      // when Failed: why
};
Created createRecord(dns::Client& client, const std::string& zone, const std::string& key, const std::string& type,
                     const std::string& address, std::int64_t ttl);

// When `error` is the service's answer to a caller over its request rate (a Code that
// begins with "Throttling", or the status 429 whatever the body), the code the lines
// name it by: the Code, printable, or "status 429" when the answer carries none; else "".
std::string throttlingCode(const api::Error& error);

}  // namespace ddns
