// The heartbeat: one GET to a URL of the operator's after a run, to `ping` when
// the run ended with 0 and to `pingfail` when it ended with 3, so that a
// heartbeat service notices both a failing updater and one that stopped running.
#pragma once

#include <string>

#include "app/env_settings.h"
#include "state/records.h"

namespace ddns {

// The heartbeat's whole exchange, name resolution included, ends within this bound.
inline constexpr int kHeartbeatSeconds = 10;

// The failure URL that goes with `ping`: "/fail" added to the end of its path (one
// "/" only when the path ends in one), before any query or fragment.
std::string failUrlOf(const std::string& ping);

// Whether `url` starts with "http://" or "https://" (letter case aside).
bool isHttpUrl(const std::string& url);

// The heartbeat URLs a run uses, each "" when none is set or its setting is faulty.
struct Heartbeat {
  std::string ping;      // for exit status 0
  std::string pingFail;  // for exit status 3
  // `config.json: "ping" is not an http or https URL`, one line per faulty setting.
  std::string faults;
};
Heartbeat heartbeatOf(const state::Config& conf);

// Sends the heartbeat for `status` (0: ping, 3: pingfail; no other status sends
// anything) through a client of the lookup's kind. A failure prints one warning,
// `ping failed: ORIGIN: REASON`; it does not change the exit status.
void sendHeartbeat(const Heartbeat& heartbeat, int status, const EnvSettings& env);

}  // namespace ddns
