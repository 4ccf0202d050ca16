// The decision a pass and --check share: what to do for one family, from the stored
// address, the lookup's address, the host's own record as confirmed, --verify and the
// name's ttl and create.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <optional>

#include "app/pass.h"

namespace ddns {
namespace {

// A check that found the host's own record. The TTL defaults to 600, so a case that gives the name
// a ttl of 60 and passes no TTL here expects a difference of 600 against 60, while found(old, 60)
// gives a record that already has the wanted TTL.
OwnRecord found(const std::string& value, std::int32_t ttl = 600) {
  OwnRecord own;
  own.outcome = OwnRecord::Found;
  own.record.RecordId = "17";
  own.record.Value = value;
  own.record.TTL = ttl;
  return own;
}

OwnRecord withOutcome(OwnRecord::Outcome outcome) {
  OwnRecord own;
  own.outcome = outcome;
  own.record.Value = "198.51.100.9";  // ignored unless Found
  return own;
}

// Sets the kind and the two addresses and leaves the reason and both TTL fields as a new Action
// has them. Cases that expect a TTL to be reported wrap this in withTtl().
Action action(Action::Kind kind, const std::string& to = "", const std::string& from = "") {
  Action a;
  a.kind = kind;
  a.to = to;
  a.from = from;
  return a;
}

// The same, with the record's TTL `from` and the name's `ttl` `to`.
Action withTtl(Action a, std::int64_t from, std::int64_t to) {
  // The action came in by value, so this changes a copy and can wrap another helper inside a table
  // row: withTtl(action(Action::SetTtl, old), 600, 60) expects the record's 600 to become 60.
  a.ttlFrom = from;
  a.ttlTo = to;
  return a;
}

// An expected refusal. `to` is the address that could not be published and stays empty for
// NoAddress, where the lookup gave none; `from` is left unset, also in the row where a record was
// found.
Action cannot(Action::Reason reason, const std::string& to = "") {
  Action a;
  a.to = to;
  a.kind = Action::CannotUpdate;
  a.reason = reason;
  return a;
}

// The rows vary the stored address against the lookup's, the result of the check and verify. An
// unchanged address without verify ends in NothingToSend or UpToDate whatever the check said; a
// changed one gives Confirm until a check result is passed in, and that result then decides. The
// IPv6 rows hold that two spellings of one address are equal.
TEST(NextAction, TableOfCases) {
  const std::string old = "192.0.2.1", now = "192.0.2.2";
  struct Case {
    const char* name;
    int family;
    std::string stored, address;
    // Empty means that no check was made yet, and it reaches nextAction() as a null pointer. That
    // is not the same as a check that failed: for a changed address the first gives Confirm, the
    // second CannotUpdate with CheckFailed.
    std::optional<OwnRecord> confirmed;
    bool verify;
    Action expected;
    // Placed last with a default, so that the rows without a ttl can leave it out.
    std::int64_t ttl = 0;  // the name's; 0: none set
  } cases[] = {
      {"no address, nothing stored", AF_INET, "", "", std::nullopt, false, cannot(Action::NoAddress)},
      {"no address, a record that holds the stored one", AF_INET, old, "", found(old), true,
       cannot(Action::NoAddress)},
      {"unchanged: taken for published without asking", AF_INET, old, old, std::nullopt, false,
       action(Action::NothingToSend, old)},
      {"unchanged, the check failed", AF_INET, old, old, withOutcome(OwnRecord::Failed), false,
       action(Action::NothingToSend, old)},
      {"unchanged, no record", AF_INET, old, old, withOutcome(OwnRecord::NotFound), false,
       action(Action::NothingToSend, old)},
      {"unchanged, the record holds it", AF_INET, old, old, found(old), false, action(Action::UpToDate, old)},
      {"unchanged, the record holds another", AF_INET, old, old, found(now), false,
       action(Action::NothingToSend, old)},
      {"unchanged with verify: ask first", AF_INET, old, old, std::nullopt, true, action(Action::Confirm, old)},
      {"unchanged with verify, the record holds another", AF_INET, old, old, found(now), true,
       action(Action::Update, old, now)},
      {"unchanged with verify, the record holds it", AF_INET, old, old, found(old), true,
       action(Action::UpToDate, old)},
      {"changed: ask first", AF_INET, old, now, std::nullopt, false, action(Action::Confirm, now)},
      {"first address: ask first", AF_INET, "", now, std::nullopt, false, action(Action::Confirm, now)},
      {"changed, the check failed", AF_INET, old, now, withOutcome(OwnRecord::Failed), false,
       cannot(Action::CheckFailed, now)},
      {"changed, no record", AF_INET, old, now, withOutcome(OwnRecord::NotFound), true, cannot(Action::NoRecord, now)},
      {"changed, the record holds the old one", AF_INET, old, now, found(old), false,
       action(Action::Update, now, old)},
      {"changed, the record holds the new one", AF_INET, old, now, found(now), false,
       action(Action::UpToDate, now)},
      {"IPv6 stored in another form", AF_INET6, "2001:DB8:0::1", "2001:db8::1", std::nullopt, false,
       action(Action::NothingToSend, "2001:db8::1")},
      {"IPv6 held by the record in another form", AF_INET6, "2001:db8::2", "2001:db8::1", found("2001:DB8:0:0::1"),
       false, action(Action::UpToDate, "2001:db8::1")},
      {"IPv4 texts are not read as IPv6", AF_INET6, "", "2001:db8::1", found("192.0.2.1"), false,
       action(Action::Update, "2001:db8::1", "192.0.2.1")},
      // The name's ttl: a record that holds the address is updated for its TTL with verify only.
      {"ttl, unchanged with verify, the record holds it with another TTL", AF_INET, old, old, found(old), true,
       withTtl(action(Action::SetTtl, old), 600, 60), 60},
      {"ttl, unchanged with verify, the record holds it with that TTL", AF_INET, old, old, found(old, 60), true,
       action(Action::UpToDate, old), 60},
      {"ttl, unchanged, the record holds it with another TTL", AF_INET, old, old, found(old), false,
       withTtl(action(Action::UpToDate, old), 600, 60), 60},
      {"ttl, changed, the record holds the new one with another TTL", AF_INET, old, now, found(now), false,
       withTtl(action(Action::UpToDate, now), 600, 60), 60},
      {"ttl, changed, the record holds the old one with another TTL", AF_INET, old, now, found(old), false,
       withTtl(action(Action::Update, now, old), 600, 60), 60},
      {"ttl, changed, the record holds the old one with that TTL", AF_INET, old, now, found(old, 60), false,
       action(Action::Update, now, old), 60},
      {"ttl, the record listed without a TTL", AF_INET, old, old, found(old, 0), true, action(Action::UpToDate, old),
       60},
      {"no ttl, the record's TTL is its own", AF_INET, old, old, found(old, 60), true, action(Action::UpToDate, old)},
      {"ttl, an address in another form with another TTL", AF_INET6, "2001:db8::1", "2001:db8::1",
       found("2001:DB8:0::1"), true, withTtl(action(Action::SetTtl, "2001:db8::1"), 600, 3600), 3600},
      {"ttl, no address", AF_INET, old, "", found(old), true, cannot(Action::NoAddress), 60},
      {"ttl, no record", AF_INET, old, now, withOutcome(OwnRecord::NotFound), true, cannot(Action::NoRecord, now), 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer leads into the row itself, which outlives the call. The last argument, create,
    // is false throughout this table, so a missing record ends in NoRecord here; the next test
    // covers create.
    const Action got =
        nextAction(c.family, c.stored, c.address, c.confirmed ? &*c.confirmed : nullptr, c.verify, c.ttl, false);
    // The kind is compared on its own first because the message of the full comparison below
    // prints the other fields but not the kind.
    EXPECT_EQ(got.kind, c.expected.kind);
    EXPECT_EQ(got, c.expected) << "to " << got.to << ", from " << got.from << ", reason " << got.reason << ", TTL "
                               << got.ttlFrom << " -> " << got.ttlTo;
  }
}

// Create is expected when four things meet: the outcome is NotFound, the search was complete,
// create is on, and the address is either new or verified. With create but an incomplete search
// the reason is SearchIncomplete, since the record may be on the page not read; without create it
// is NoRecord, complete or not.
TEST(NextAction, MissingRecordMadeOnlyWithCreateAfterACompleteSearch) {
  const std::string old = "192.0.2.1", now = "192.0.2.2";
  const auto missing = [](bool complete) {
    OwnRecord own = withOutcome(OwnRecord::NotFound);
    own.complete = complete;
    return own;
  };
  // The outcome has to win over `complete`: a failed check says nothing about whether the record
  // exists, so making one from it could produce a second record for the name.
  OwnRecord failedButComplete = withOutcome(OwnRecord::Failed);
  failedButComplete.complete = true;
  // found() does not set `complete`, so it keeps what a new OwnRecord starts with. Once the record
  // is found, the rest of the search no longer matters and the update goes ahead.
  OwnRecord foundOfAnIncompleteSearch = found(old);
  struct Case {
    const char* name;
    std::string stored;
    std::optional<OwnRecord> confirmed;
    bool verify, create;
    Action expected;
    std::int64_t ttl = 0;  // the name's; 0: none set
  } cases[] = {
      {"missing, searched through: made", old, missing(true), false, true, action(Action::Create, now)},
      {"missing, the first address: made", "", missing(true), false, true, action(Action::Create, now)},
      {"missing, a page unread: not made", old, missing(false), false, true, cannot(Action::SearchIncomplete, now)},
      {"missing, without create", old, missing(true), false, false, cannot(Action::NoRecord, now)},
      {"missing, without create, a page unread", old, missing(false), false, false, cannot(Action::NoRecord, now)},
      {"the check failed", old, failedButComplete, false, true, cannot(Action::CheckFailed, now)},
      {"found on an incomplete search: updated", old, foundOfAnIncompleteSearch, false, true,
       action(Action::Update, now, old)},
      {"not asked yet: ask first", old, std::nullopt, false, true, action(Action::Confirm, now)},
      {"unchanged: taken for published, nothing made", now, missing(true), false, true,
       action(Action::NothingToSend, now)},
      {"unchanged with verify: made", now, missing(true), true, true, action(Action::Create, now)},
      {"missing, with a ttl: made, no TTL to compare", old, missing(true), true, true, action(Action::Create, now),
       60},
      {"found with another TTL, create makes nothing", now, found(now), true, true,
       withTtl(action(Action::SetTtl, now), 600, 60), 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup's address is `now` in each row, so a row stands for an unchanged address when its
    // stored one is `now` too. Family is fixed to IPv4.
    const Action got =
        nextAction(AF_INET, c.stored, now, c.confirmed ? &*c.confirmed : nullptr, c.verify, c.ttl, c.create);
    EXPECT_EQ(got, c.expected) << "kind " << got.kind << ", to " << got.to << ", reason " << got.reason;
  }
}

}  // namespace
}  // namespace ddns
