#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "output.h"
#include "startup.h"
#include "updater.h"
#include "util/printable.h"
#include "verbose.h"

namespace ddns {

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

// The set-up before the first pass: the record id of each type, looked up when
// the state lacks it, whatever the switches say.
void recordIdFor(dns::Client& client, const Config& conf, std::string& stored, const char* type,
                 int& iWrite) {
  if (!stored.empty()) return;
  stored = getRecordId(client, conf.Domain, conf.Key, type);
  iWrite = 1;
}

}  // namespace

bool sameAddress(int family, const std::string& a, const std::string& b) {
  if (a == b) return true;
  unsigned char x[sizeof(in6_addr)] = {}, y[sizeof(in6_addr)] = {};
  return isAddressOf(family, a) && isAddressOf(family, b) && inet_pton(family, a.c_str(), x) == 1 &&
         inet_pton(family, b.c_str(), y) == 1 && std::memcmp(x, y, sizeof x) == 0;
}

std::string hostName(const Config& conf) {
  return conf.Key == "@" ? conf.Domain : conf.Key + "." + conf.Domain;
}

namespace {

// One family's step of a pass; true when the record is known to hold the
// address looked up. A changed address is sent only to the host's own record,
// confirmed just before: its id replaces a stored one that names another record,
// and a record that already holds the address needs no update. The address is
// stored (and the state marked for writing) only once the record holds it, so
// that a failed update is sent again by the next pass instead of being taken
// for done. With `verify`, an unchanged address is confirmed the same way.
bool followAddress(dns::Client& client, const Config& conf, std::string (*lookup)(const std::string&),
                   const std::string& host, std::string& stored, std::string& recordId, int family,
                   const char* type, bool verify, int& iWrite) {
  std::string address = lookup(host);
  if (address == stored && !(verify && !address.empty())) return !address.empty();
  if (address.empty()) {  // a failed lookup: nothing to send, the empty address is stored
    stored.clear();
    iWrite = 1;
    return false;
  }
  const OwnRecord own = findOwnRecord(client, conf.Domain, conf.Key, type);
  if (own.outcome == OwnRecord::Failed) return false;
  if (own.outcome == OwnRecord::NotFound) {
    printMessage("no " + std::string(type) + " record " + util::printable(hostName(conf)) + "\n");
    return false;
  }
  if (own.record.RecordId != recordId) {
    recordId = own.record.RecordId;
    iWrite = 1;
  }
  if (!sameAddress(family, own.record.Value, address)) {
    const UpdateOutcome outcome = loopWork(client, conf.Domain, recordId, conf.Key, address, type);
    if (outcome == UpdateOutcome::Gone) {
      recordId.clear();
      iWrite = 1;
    }
    if (outcome != UpdateOutcome::Done) return false;
  }
  if (address != stored) {  // a confirmed, unchanged address needs no write
    stored = std::move(address);
    iWrite = 1;
  }
  return true;
}

}  // namespace

int runUpdateCycle(const Config& conf, Database& db, const std::string& sDatabasePath,
                   const CycleOptions& options) {
  int iWrite = 0;
  const std::int64_t iLoop = conf.Loop < 1 ? 1 : conf.Loop;
  const std::int64_t iSleep = conf.Sleep < 0 ? 60 : conf.Sleep;

  const auto client = dns::NewClient(conf.AppId, conf.AppSecret);
  client->zone = conf.Domain;
  // The ids live in `db`: a confirmation before an update may replace or drop one.
  recordIdFor(*client, conf, db.Ipv4RecordId, "A", iWrite);
  recordIdFor(*client, conf, db.Ipv6RecordId, "AAAA", iWrite);

  bool published4 = true, published6 = true;
  for (std::int64_t i = 0; i < iLoop; ++i) {
    if (conf.Ipv4 == 1) {
      published4 = followAddress(*client, conf, getIPV4, conf.Ipv4Host, db.Ipv4, db.Ipv4RecordId, AF_INET,
                                 "A", options.verify, iWrite);
    }
    if (conf.Ipv6 == 1) {
      published6 = followAddress(*client, conf, getIPV6, conf.Ipv6Host, db.Ipv6, db.Ipv6RecordId, AF_INET6,
                                 "AAAA", options.verify, iWrite);
    }
    db.LastTime = timestampNow();
    if (iWrite == 1 || conf.LogTime == 1) {
      const bool written = writeToJsonFile(db, sDatabasePath);
      if (verbose()) {
        verboseLine((written ? "state written to " : "state not written, kept as it was: ") +
                    util::printable(sDatabasePath));
      }
      iWrite = 0;
    }
    pauseSeconds(iSleep);
  }
  return published4 && published6 ? 0 : kNotPublished;
}

}  // namespace ddns
