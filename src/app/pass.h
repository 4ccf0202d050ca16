// The passes: per pass each enabled family's lookup and, when needed, its update,
// then the state written and the pause.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/env_settings.h"
#include "app/records.h"
#include "app/state_file.h"
#include "dns/client.h"

namespace ddns {

// How the passes are run.
struct CycleOptions {
  bool verify = false;  // confirm each enabled record at the service in every pass
};

// Runs the passes: the set-up (client, and the missing record ids of the enabled
// families, whose answers serve as the first pass's confirmations), then per pass
// the lookups, the updates, the time of the pass, the write and the pause.
// Returns the exit status: 0 when every enabled family's record holds the
// address of the last pass, kNotPublished otherwise.
inline constexpr int kNotPublished = 3;
int runUpdateCycle(const Config& conf, Database& db, StateFile& state, const EnvSettings& env,
                   const CycleOptions& options = {});

// The DNS API client for the host's zone, with the credentials of `conf`.
std::unique_ptr<dns::Client> newZoneClient(const Config& conf, const EnvSettings& env);

// The host's name: `key`.`domain`, or the domain itself for the key "@".
std::string hostName(const Config& conf);

// Whether two texts are the same address of `family` (the service may write
// an IPv6 address in another form than the lookup did).
bool sameAddress(int family, const std::string& a, const std::string& b);

// Pauses for whole seconds; 0 returns at once.
void pauseSeconds(std::int64_t seconds);

}  // namespace ddns
