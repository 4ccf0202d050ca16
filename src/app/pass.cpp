#include "app/pass.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "app/heartbeat.h"
#include "sources/lookup.h"
#include "util/output.h"
#include "app/own_record.h"
#include "sources/sources.h"
#include "state/names.h"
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
using state::KeptName;
using state::NameState;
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

Action nextAction(int family, const std::string& stored, const std::string& address, const OwnRecord* confirmed,
                  bool verify, std::int64_t ttl, bool create) {
  Action action;
  if (address.empty()) {
    action.kind = Action::CannotUpdate;
    action.reason = Action::NoAddress;
    return action;
  }
  action.to = address;
  const bool found = confirmed && confirmed->outcome == OwnRecord::Found;
  const bool holdsAddress = found && sameAddress(family, confirmed->record.Value, address);
  if (found && ttl > 0 && confirmed->record.TTL > 0 && confirmed->record.TTL != ttl) {
    action.ttlFrom = confirmed->record.TTL;
    action.ttlTo = ttl;
  }
  if (sameAddress(family, address, stored) && !verify) {
    action.kind = holdsAddress ? Action::UpToDate : Action::NothingToSend;
    return action;
  }
  if (!confirmed) return action;  // Confirm
  if (confirmed->outcome == OwnRecord::NotFound && create) {
    action.kind = confirmed->complete ? Action::Create : Action::CannotUpdate;
    if (!confirmed->complete) action.reason = Action::SearchIncomplete;
    return action;
  }
  if (confirmed->outcome != OwnRecord::Found) {
    action.kind = Action::CannotUpdate;
    action.reason = confirmed->outcome == OwnRecord::Failed ? Action::CheckFailed : Action::NoRecord;
    return action;
  }
  if (holdsAddress) {
    action.kind = verify && action.ttlTo > 0 ? Action::SetTtl : Action::UpToDate;
    return action;
  }
  action.kind = Action::Update;
  action.from = confirmed->record.Value;
  return action;
}

namespace {

// One address family as the run looks it up: its sources are shared by every name.
struct Family {
  FamilySources sources;
  int af;            // AF_INET, AF_INET6
  const char* type;  // "A", "AAAA"
};

bool keeps(const KeptName& name, int af) { return af == AF_INET ? name.ipv4 : name.ipv6; }

// What the state holds of one name's family.
struct Held {
  std::string address;   // the address last published
  std::string recordId;  // the id of the name's record of the type
};

Held heldOf(const NameState& state, int af) {
  return af == AF_INET ? Held{state.ipv4, state.ipv4RecordId} : Held{state.ipv6, state.ipv6RecordId};
}

NameState withHeld(NameState state, int af, Held held) {
  (af == AF_INET ? state.ipv4 : state.ipv6) = std::move(held.address);
  (af == AF_INET ? state.ipv4RecordId : state.ipv6RecordId) = std::move(held.recordId);
  return state;
}

// The run's API client, and whether the service throttled it in this pass: from its
// throttling answer on, no request is sent until the next pass (the set-up's count as
// the first pass's).
class Api {
 public:
  explicit Api(dns::Client& client) : client_(client) {}
  dns::Client& client() { return client_; }
  bool open() const { return throttled_.empty(); }
  // True, and the API closed for the pass, when `error` is a throttling answer.
  bool throttledBy(const api::Error& error) {
    std::string code = throttlingCode(error);
    if (code.empty()) return false;
    throttled_ = std::move(code);
    return true;
  }
  // The code of the pass's throttling answer ("" when none); the API opens again.
  std::string endPass() { return std::exchange(throttled_, std::string()); }

 private:
  dns::Client& client_;
  std::string throttled_;
};

// What one family's step of a pass did.
struct Step {
  Held held;                  // what the state is to hold of the family
  bool published = false;     // the record is known to hold the address looked up
  bool stateChanged = false;  // the stored address or record id changed: the state is to be written
  bool unchecked = false;     // a request was due that the throttled API did not take (or throttled)
};

// One family's step of a pass for one name, from what the state holds of it and the
// pass's lookup. A changed address is sent only to the name's own record, confirmed
// just before: its id replaces a stored one that names another record, and a record
// that already holds the address needs no update. The address is stored only once the
// record holds it, so that a failed update is sent again by the next pass instead of
// being taken for done. With `verify`, an unchanged address is confirmed the same way,
// and a record that holds the address with another TTL than the name's `ttl` is
// updated for it (a notice says so).
// `confirmed`, when given, is the record as the set-up found it just now: it stands
// for the confirmation (its failure was printed then). With the name's `create`, a
// missing record is made once a search that read every page found none; the service's
// answer that it exists already (another writer made it meanwhile) sends the search
// once more, and the record it finds is taken as the name's own, as a confirmed one is.
Step publishAddress(Api& api, const KeptName& name, const Family& f, const FamilyLookup& lookup, Held held,
                    bool verify, const OwnRecord* confirmed) {
  Step step{std::move(held)};
  Action action = nextAction(f.af, step.held.address, lookup.address, confirmed, verify, name.ttl, name.create);
  OwnRecord own;
  // Asks for the name's own record and decides again with it; false when the API is
  // closed for the pass (or closed by this request).
  const auto confirm = [&](bool create) {
    if (!api.open()) return false;
    own = findOwnRecord(api.client(), name.domain, name.key, f.type);
    if (api.throttledBy(own.error)) return false;
    confirmed = &own;
    action = nextAction(f.af, step.held.address, lookup.address, confirmed, verify, name.ttl, create);
    return true;
  };
  if (action.kind == Action::Confirm && !confirm(name.create)) {
    step.unchecked = true;
    return step;
  }
  if (action.kind == Action::Create) {
    if (!api.open()) {  // the set-up's confirmation, then a later name throttled
      step.unchecked = true;
      return step;
    }
    const Created created = createRecord(api.client(), name.domain, name.key, f.type, action.to, name.ttl);
    if (created.outcome == CreateOutcome::Failed) {
      step.unchecked = api.throttledBy(created.error);
      return step;
    }
    if (created.outcome == CreateOutcome::Done) {
      step.held = {std::move(action.to), created.recordId};
      step.stateChanged = true;
      step.published = true;
      return step;
    }
    // Made meanwhile by another writer: never made twice, whatever the search finds.
    if (!confirm(false)) {
      step.unchecked = true;
      return step;
    }
  }
  switch (action.kind) {
    case Action::Confirm:  // not given back once the record is given
    case Action::Create:   // made above, or not asked for again
      return step;
    case Action::CannotUpdate:
      if (action.reason == Action::NoAddress && !step.held.address.empty()) {
        step.held.address.clear();  // a failed lookup: nothing to send, the empty address is stored
        step.stateChanged = true;
      } else if (action.reason == Action::NoRecord) {
        printFailure("no " + std::string(f.type) + " record " + util::printable(state::hostName(name)) + "\n");
      } else if (action.reason == Action::SearchIncomplete) {
        printFailure("not creating " + std::string(f.type) + " " + util::printable(state::hostName(name)) +
                     ": the search did not read every page\n");
      }
      return step;  // a failed check was printed when it was made
    case Action::NothingToSend:
      step.published = true;
      return step;
    case Action::UpToDate:
    case Action::Update:
    case Action::SetTtl:
      break;
  }
  if (confirmed->record.RecordId != step.held.recordId) {
    step.held.recordId = confirmed->record.RecordId;
    step.stateChanged = true;
  }
  if (action.kind == Action::Update || action.kind == Action::SetTtl) {
    if (!api.open()) {  // the set-up's confirmation, then a later name throttled
      step.unchecked = true;
      return step;
    }
    const Updated updated =
        updateRecord(api.client(), name.domain, confirmed->record, name.key, action.to, f.type, name.ttl);
    if (updated.outcome == UpdateOutcome::Gone) {
      step.held.recordId.clear();
      step.stateChanged = true;
    }
    if (updated.outcome != UpdateOutcome::Done) {
      step.unchecked = api.throttledBy(updated.error);
      return step;
    }
    if (action.kind == Action::SetTtl) {
      util::printNotice(std::string(f.type) + " " + util::printable(state::hostName(name)) + ": TTL " +
                        std::to_string(action.ttlFrom) + " -> " + std::to_string(action.ttlTo) + "\n");
    }
  }
  if (!sameAddress(f.af, action.to, step.held.address)) {  // a confirmed, unchanged address needs no write
    step.held.address = std::move(action.to);
    step.stateChanged = true;
  }
  step.published = true;
  return step;
}

// What stays the same for the whole run.
struct Plan {
  const std::vector<KeptName>& names;
  std::array<Family, 2> families;  // A, AAAA
  bool prefixed = false;           // several names: each one's lines begin with it
  bool verify = false;

  // Whether a name keeps the family.
  bool familyOn(const Family& f) const {
    return std::any_of(names.begin(), names.end(), [&](const KeptName& name) { return keeps(name, f.af); });
  }
};

// While alive, the lines printed begin with the name, when the run prefixes them.
class NameLines {
 public:
  NameLines(const Plan& plan, const KeptName& name) {
    if (plan.prefixed) prefix_.emplace(util::printable(state::hostName(name)) + ": ");
  }

 private:
  std::optional<util::LinePrefix> prefix_;
};

// A configuration fault of a family some name keeps: one line for the run (a fault
// of both families alike, such as "agree", once).
void printSourceFaults(const Plan& plan) {
  const Family& v4 = plan.families[0];
  const Family& v6 = plan.families[1];
  const bool on4 = plan.familyOn(v4);
  if (on4 && !v4.sources.fault.empty()) printFailure(v4.sources.fault + "\n");
  if (plan.familyOn(v6) && !v6.sources.fault.empty() && !(on4 && v6.sources.fault == v4.sources.fault)) {
    printFailure(v6.sources.fault + "\n");
  }
}

// What the set-up found.
struct SetUp {
  std::vector<NameState> states;  // with the record ids looked up
  // Per name and family, the record looked up: the first pass's confirmation.
  std::vector<std::array<std::optional<OwnRecord>, 2>> found;
  std::optional<std::size_t> throttled;  // the name whose look-up the service throttled
  bool lookedUp = false;                 // a look-up was made: the state is to be written
};

// The set-up: the record of each enabled family whose id the state lacks, looked up
// and its id stored ("" when none was found), whatever the look-up found. The id of a
// family that is off stays as it is, and is not looked up.
SetUp lookUpMissingRecords(Api& api, const Plan& plan, std::vector<NameState> states) {
  SetUp setUp;
  setUp.states = std::move(states);
  setUp.found.resize(plan.names.size());
  for (std::size_t n = 0; n < plan.names.size() && api.open(); ++n) {
    const KeptName& name = plan.names[n];
    for (std::size_t k = 0; k < plan.families.size() && api.open(); ++k) {
      const Family& f = plan.families[k];
      Held held = heldOf(setUp.states[n], f.af);
      if (!keeps(name, f.af) || !held.recordId.empty()) continue;
      const NameLines lines(plan, name);
      OwnRecord own = findOwnRecord(api.client(), name.domain, name.key, f.type);
      if (api.throttledBy(own.error)) {
        setUp.throttled = n;
        break;
      }
      held.recordId = own.outcome == OwnRecord::Found ? own.record.RecordId : std::string();
      setUp.states[n] = withHeld(std::move(setUp.states[n]), f.af, std::move(held));
      setUp.found[n][k] = std::move(own);
      setUp.lookedUp = true;
    }
  }
  return setUp;
}

// What one pass did.
struct Pass {
  std::vector<NameState> states;  // what the state is to hold of each name
  bool published = true;          // every enabled record of every name holds the lookup's address
  bool stateChanged = false;      // the state is to be written
};

// One pass over the names: each family looked up once, when the first name that keeps
// it needs it; then each name's families in turn. `setUp`, for the first pass, gives
// the set-up's answers as the confirmations. When the service throttles a request, the
// names left are counted in one warning at the end.
Pass publishNames(Api& api, const Plan& plan, http::Client& lookups, LookupReport& report,
                  std::vector<NameState> states, const SetUp* setUp) {
  Pass pass{std::move(states)};
  std::array<std::optional<FamilyLookup>, 2> looked;
  std::size_t unchecked = 0;  // names with a record the throttled API did not check
  for (std::size_t n = 0; n < plan.names.size(); ++n) {
    const KeptName& name = plan.names[n];
    bool nameUnchecked = setUp && setUp->throttled == n;
    for (std::size_t k = 0; k < plan.families.size(); ++k) {
      const Family& f = plan.families[k];
      if (!keeps(name, f.af)) continue;
      if (!f.sources.fault.empty()) {  // printed once at the start; never looked up
        pass.published = false;
        continue;
      }
      if (!looked[k]) {
        looked[k] = lookUpFamily(lookups, f.sources, f.af);
        report.report(*looked[k], f.af);
      }
      const NameLines lines(plan, name);
      const OwnRecord* confirmed = setUp && setUp->found[n][k] ? &*setUp->found[n][k] : nullptr;
      Step step = publishAddress(api, name, f, *looked[k], heldOf(pass.states[n], f.af), plan.verify, confirmed);
      pass.states[n] = withHeld(std::move(pass.states[n]), f.af, std::move(step.held));
      pass.published = pass.published && step.published;
      pass.stateChanged = pass.stateChanged || step.stateChanged;
      nameUnchecked = nameUnchecked || step.unchecked;
    }
    if (nameUnchecked) ++unchecked;
  }
  const std::string throttled = api.endPass();
  if (!throttled.empty()) {
    printWarning("API throttled (" + throttled + "): " + std::to_string(unchecked) +
                 " names not yet checked this pass\n");
    pass.published = false;
  }
  return pass;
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

int runUpdateCycle(const Config& conf, const std::vector<KeptName>& names, Database db, StateFile& state,
                   const EnvSettings& env, const CycleOptions& options) {
  const std::int64_t passes = conf.Loop < 1 ? 1 : conf.Loop;
  const std::int64_t pause = conf.Sleep < 0 ? 60 : conf.Sleep;

  // A faulty heartbeat setting is told at once; the run goes on without it.
  const Heartbeat heartbeat = heartbeatOf(conf);
  if (!heartbeat.faults.empty()) printFailure(heartbeat.faults);

  const Plan plan{names,
                  {Family{familySources(conf, AF_INET), AF_INET, "A"},
                   Family{familySources(conf, AF_INET6), AF_INET6, "AAAA"}},
                  !conf.Hosts.empty(),
                  options.verify};
  // One client, and its connection, for every name and zone of the run.
  const auto client = newApiClient(conf, env);
  Api api(*client);
  const SetUp setUp = lookUpMissingRecords(api, plan, namesState(db, names));
  printSourceFaults(plan);
  // One client for every lookup of the run, so that its connections are reused.
  http::Client lookups(http::lookupSettings(env.http));
  LookupReport report;

  std::vector<NameState> states = setUp.states;
  bool writeState = setUp.lookedUp;
  bool published = true;
  bool stateWarned = false;
  for (std::int64_t i = 0; i < passes; ++i) {
    // The set-up's answers are the first pass's confirmations; later passes ask anew.
    Pass pass = publishNames(api, plan, lookups, report, std::move(states), i == 0 ? &setUp : nullptr);
    states = std::move(pass.states);
    published = pass.published;
    writeState = writeState || pass.stateChanged;
    db.LastTime = util::timestampNow();
    if (writeState || conf.LogTime == 1) {
      db = withNamesState(std::move(db), names, states);
      saveState(state, db, stateWarned);
      writeState = false;
    }
    pauseSeconds(pause);
  }
  const int status = published ? kExitOk : kExitNotPublished;
  // The state is written: the heartbeat tells how the run ended.
  sendHeartbeat(heartbeat, status, env);
  return status;
}

}  // namespace ddns
