#include "app/pass.h"

#include <sys/socket.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "app/heartbeat.h"
#include "sources/lookup.h"
#include "util/output.h"
#include "app/own_record.h"
#include "sources/sources.h"
#include "state/state_file.h"
#include "util/clock.h"
#include "util/printable.h"
#include "util/verbose.h"

namespace ddns {

using sources::FamilyLookup;
using sources::FamilySources;
using sources::LookupReport;
using sources::familySources;
using sources::lookUpFamily;
using sources::sameAddress;
using state::Config;
using state::Database;
using state::StateFile;
using util::printFailure;
using util::printWarning;

void pauseSeconds(std::int64_t seconds) {
  // The pause is held in 64-bit nanoseconds; longer ones are cut to what fits.
  constexpr std::int64_t kMaxSeconds = 9223372036;
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  timespec left{static_cast<std::time_t>(seconds), 0};
  while (left.tv_sec > 0 || left.tv_nsec > 0) {
    timespec rest{};
    if (::nanosleep(&left, &rest) == 0 || errno != EINTR) break;
    left = rest;
  }
}

namespace {

// The set-up before the first pass, for an enabled family: its record, looked up
// when the state lacks its id, which is then stored ("" when none was found). The
// answer is given back when it was looked up (the state is then to be written,
// whatever the lookup found): it serves as the first pass's confirmation.
std::optional<OwnRecord> lookUpMissingRecord(dns::Client& client, const Config& conf, std::string& storedId,
                                             const char* type) {
  if (!storedId.empty()) return std::nullopt;
  OwnRecord own = findOwnRecord(client, conf.Domain, conf.Key, type);
  storedId = own.outcome == OwnRecord::Found ? own.record.RecordId : std::string();
  return own;
}

}  // namespace

Action nextAction(int family, const std::string& stored, const std::string& address, const OwnRecord* confirmed,
                  bool verify) {
  Action action;
  if (address.empty()) {
    action.kind = Action::CannotUpdate;
    action.reason = Action::NoAddress;
    return action;
  }
  action.to = address;
  const bool holdsAddress =
      confirmed && confirmed->outcome == OwnRecord::Found && sameAddress(family, confirmed->record.Value, address);
  if (sameAddress(family, address, stored) && !verify) {
    action.kind = holdsAddress ? Action::UpToDate : Action::NothingToSend;
    return action;
  }
  if (!confirmed) return action;  // Confirm
  if (confirmed->outcome != OwnRecord::Found) {
    action.kind = Action::CannotUpdate;
    action.reason = confirmed->outcome == OwnRecord::Failed ? Action::CheckFailed : Action::NoRecord;
    return action;
  }
  action.kind = holdsAddress ? Action::UpToDate : Action::Update;
  if (!holdsAddress) action.from = confirmed->record.Value;
  return action;
}

namespace {

// One family of the host: where its address is looked up and stored.
struct Family {
  FamilySources sources;
  std::string& stored;    // the address last published
  std::string& recordId;  // the id of the host's record of the type
  int af;                 // AF_INET, AF_INET6
  const char* type;       // "A", "AAAA"
};

// What one family's step of a pass did.
struct Step {
  bool published = false;     // the record is known to hold the address looked up
  bool stateChanged = false;  // the stored address or record id changed: the state is to be written
};

// One family's step of a pass. A changed address is sent only to the host's own
// record, confirmed just before: its id replaces a stored one that names another
// record, and a record that already holds the address needs no update. The address
// is stored only once the record holds it, so that a failed update is sent again by
// the next pass instead of being taken for done. With `verify`, an unchanged address
// is confirmed the same way. `confirmed`, when given, is the record as the set-up
// found it just now: it stands for the confirmation (its failure was printed then).
Step publishAddress(dns::Client& client, http::Client& lookups, LookupReport& report, const Config& conf,
                    const Family& f, bool verify, const OwnRecord* confirmed) {
  Step step;
  if (!f.sources.fault.empty()) return step;  // printed once at the start; never looked up
  const FamilyLookup lookup = lookUpFamily(lookups, f.sources, f.af);
  report.report(lookup, f.af);
  Action action = nextAction(f.af, f.stored, lookup.address, confirmed, verify);
  OwnRecord own;
  if (action.kind == Action::Confirm) {
    own = findOwnRecord(client, conf.Domain, conf.Key, f.type);
    confirmed = &own;
    action = nextAction(f.af, f.stored, lookup.address, confirmed, verify);
  }
  switch (action.kind) {
    case Action::Confirm:  // not given back once the record is given
      return step;
    case Action::CannotUpdate:
      if (action.reason == Action::NoAddress && !f.stored.empty()) {
        f.stored.clear();  // a failed lookup: nothing to send, the empty address is stored
        step.stateChanged = true;
      } else if (action.reason == Action::NoRecord) {
        printFailure("no " + std::string(f.type) + " record " + util::printable(hostName(conf)) + "\n");
      }
      return step;  // a failed check was printed when it was made
    case Action::NothingToSend:
      step.published = true;
      return step;
    case Action::UpToDate:
    case Action::Update:
      break;
  }
  if (confirmed->record.RecordId != f.recordId) {
    f.recordId = confirmed->record.RecordId;
    step.stateChanged = true;
  }
  if (action.kind == Action::Update) {
    const UpdateOutcome outcome = updateRecord(client, conf.Domain, f.recordId, conf.Key, action.to, f.type);
    if (outcome == UpdateOutcome::Gone) {
      f.recordId.clear();
      step.stateChanged = true;
    }
    if (outcome != UpdateOutcome::Done) return step;
  }
  if (!sameAddress(f.af, action.to, f.stored)) {  // a confirmed, unchanged address needs no write
    f.stored = std::move(action.to);
    step.stateChanged = true;
  }
  step.published = true;
  return step;
}

// A configuration fault of an enabled family: one line for the run (a fault of both
// families alike, such as "agree", once).
void printSourceFaults(const Config& conf, const Family& v4, const Family& v6) {
  if (conf.Ipv4 == 1 && !v4.sources.fault.empty()) printFailure(v4.sources.fault + "\n");
  if (conf.Ipv6 == 1 && !v6.sources.fault.empty() && !(conf.Ipv4 == 1 && v6.sources.fault == v4.sources.fault)) {
    printFailure(v6.sources.fault + "\n");
  }
}

// Writes the state. A failed write is told once per run (`warned`): every later
// write would fail the same way.
void saveState(StateFile& state, const Database& db, bool& warned) {
  const StateFile::Written written = state.write(db);
  if (!written.ok && !warned) {
    printWarning("state not written: " + util::printablePath(state.path()) + ": " + written.failure + "\n");
    warned = true;
  }
  if (util::verbose()) {
    util::verboseLine((written.ok ? "state written to " : "state not written, kept as it was: ") +
                      util::printablePath(state.path()));
  }
}

}  // namespace

int runUpdateCycle(const Config& conf, Database& db, StateFile& state, const EnvSettings& env,
                   const CycleOptions& options) {
  const std::int64_t passes = conf.Loop < 1 ? 1 : conf.Loop;
  const std::int64_t pause = conf.Sleep < 0 ? 60 : conf.Sleep;

  // A faulty heartbeat setting is told at once; the run goes on without it.
  const Heartbeat heartbeat = heartbeatOf(conf);
  if (!heartbeat.faults.empty()) printFailure(heartbeat.faults);

  const auto client = newApiClient(conf, env);
  // The ids live in `db`: a confirmation before an update may replace or drop one.
  // The id of a family that is off stays as it is, and is not looked up.
  std::optional<OwnRecord> setUp4, setUp6;
  if (conf.Ipv4 == 1) setUp4 = lookUpMissingRecord(*client, conf, db.Ipv4RecordId, "A");
  if (conf.Ipv6 == 1) setUp6 = lookUpMissingRecord(*client, conf, db.Ipv6RecordId, "AAAA");
  bool writeState = setUp4.has_value() || setUp6.has_value();
  const Family v4{familySources(conf, AF_INET), db.Ipv4, db.Ipv4RecordId, AF_INET, "A"};
  const Family v6{familySources(conf, AF_INET6), db.Ipv6, db.Ipv6RecordId, AF_INET6, "AAAA"};
  printSourceFaults(conf, v4, v6);
  // One client for every lookup of the run, so that its connections are reused.
  http::Client lookups(http::lookupSettings(env.http));
  LookupReport report;

  bool published4 = true, published6 = true;
  bool stateWarned = false;
  for (std::int64_t i = 0; i < passes; ++i) {
    // The set-up's answers are the first pass's confirmations; later passes ask anew.
    const auto publish = [&](const Family& f, const std::optional<OwnRecord>& setUp, bool& published) {
      const Step step =
          publishAddress(*client, lookups, report, conf, f, options.verify, i == 0 && setUp ? &*setUp : nullptr);
      published = step.published;
      writeState = writeState || step.stateChanged;
    };
    if (conf.Ipv4 == 1) publish(v4, setUp4, published4);
    if (conf.Ipv6 == 1) publish(v6, setUp6, published6);
    db.LastTime = util::timestampNow();
    if (writeState || conf.LogTime == 1) {
      saveState(state, db, stateWarned);
      writeState = false;
    }
    pauseSeconds(pause);
  }
  const int status = published4 && published6 ? kExitOk : kExitNotPublished;
  // The state is written: the heartbeat tells how the run ended.
  sendHeartbeat(heartbeat, status, env);
  return status;
}

}  // namespace ddns
