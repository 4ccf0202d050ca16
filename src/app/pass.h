// The passes: per pass each enabled family's lookup and, when needed, its update,
// then the state written and the pause.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/env_settings.h"
#include "app/exit_status.h"
#include "app/own_record.h"
#include "state/names.h"
#include "state/records.h"
#include "state/state_file.h"
#include "dns/client.h"

namespace ddns {

// How the passes are run.
struct CycleOptions {
  bool verify = false;  // confirm each enabled record at the service in every pass
};

// Runs the passes for `names` (state::keptNames of `conf`, without its fault): the
// set-up (one client for the run, and the missing record ids of each name's enabled
// families, whose answers serve as the first pass's confirmations), then per pass
// each family's lookup once, each name's updates in order, the time of the pass, the
// write of `db` with every name's state and the pause. When the service throttles a
// request, no other goes out in that pass: the names left are tried by the next.
// With `hosts` in `conf`, the lines of each name begin with the name.
// Returns the exit status: 0 when every enabled record of every name holds the
// address of the last pass, kExitNotPublished otherwise.
int runUpdateCycle(const state::Config& conf, const std::vector<state::KeptName>& names, state::Database db,
                   state::StateFile& state, const EnvSettings& env, const CycleOptions& options = {});

// What a pass does for one family, decided from what it knows: the address last
// published (`stored`), the lookup's address ("" when the lookup gave none), the
// host's own record as confirmed just now (none when it was not asked for), the
// --verify switch, the name's `ttl` (0: none set) and the name's `create`. The address
// is checked against the record only when it changed or with `verify`: when the record
// is needed and not given, the answer is Confirm, and the same question is asked again
// with the record. A record that holds the address but another TTL than `ttl` is
// updated only with `verify` (SetTtl); a record listed without a TTL is not taken to
// differ. A missing record is made only with `create`, and only when the search read
// every page.
struct Action {
  enum Kind {
    Confirm,       // ask the service for the host's own record, then decide again
    NothingToSend, // the stored address is taken for published
    UpToDate,      // the record holds the address already
    Update,        // point the record at `to` (it holds `from`)
    SetTtl,        // the record holds the address: update it for its TTL alone
    Create,        // make the record, holding `to`
    CannotUpdate,  // nothing can be sent, for `reason`
  } kind = Confirm;
  enum Reason {
    NoAddress,
    CheckFailed,
    NoRecord,
    SearchIncomplete,  // no record found, but the search did not read every page: none is made
  } reason = NoAddress;  // when CannotUpdate
  std::string from;  // when Update: the record's value
  std::string to;    // the lookup's address, when it gave one
  // When the record was given and its TTL differs from `ttl` (with Update and SetTtl
  // the update sets it; with UpToDate only --verify would): its TTL, and `ttl`.
  std::int64_t ttlFrom = 0;
  std::int64_t ttlTo = 0;
  bool operator==(const Action&) const = default;
};
Action nextAction(int family, const std::string& stored, const std::string& address, const OwnRecord* confirmed,
                  bool verify, std::int64_t ttl, bool create);

// Pauses for whole seconds; 0 returns at once.
void pauseSeconds(std::int64_t seconds);

}  // namespace ddns
