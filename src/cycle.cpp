#include <cerrno>
#include <ctime>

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
std::string recordIdFor(dns::Client& client, const Config& conf, std::string& stored,
                        const char* type, int& iWrite) {
  if (!stored.empty()) return stored;
  stored = getRecordId(client, conf.Domain, conf.Key, type);
  iWrite = 1;
  return stored;
}

// One family's step of a pass. The address is stored (and the state marked
// for writing) only once the record holds it, so that a failed update is sent
// again by the next pass instead of being taken for done.
void followAddress(dns::Client& client, const Config& conf, std::string (*lookup)(const std::string&),
                   const std::string& host, std::string& stored, const std::string& recordId,
                   const char* type, bool verify, int& iWrite) {
  std::string address = lookup(host);
  // With verify, an unchanged address still goes to the record's confirmation.
  if (address == stored && !(verify && !address.empty())) return;
  if (!loopWork(client, conf.Domain, recordId, conf.Key, address, type)) return;
  stored = std::move(address);
  iWrite = 1;
}

}  // namespace

void runUpdateCycle(const Config& conf, Database& db, const std::string& sDatabasePath,
                    const CycleOptions& options) {
  int iWrite = 0;
  const std::int64_t iLoop = conf.Loop < 1 ? 1 : conf.Loop;
  const std::int64_t iSleep = conf.Sleep < 0 ? 60 : conf.Sleep;

  const auto client = dns::NewClient(conf.AppId, conf.AppSecret);
  client->zone = conf.Domain;
  const std::string sIpv4RecordId = recordIdFor(*client, conf, db.Ipv4RecordId, "A", iWrite);
  const std::string sIpv6RecordId = recordIdFor(*client, conf, db.Ipv6RecordId, "AAAA", iWrite);

  for (std::int64_t i = 0; i < iLoop; ++i) {
    if (conf.Ipv4 == 1) {
      followAddress(*client, conf, getIPV4, conf.Ipv4Host, db.Ipv4, sIpv4RecordId, "A", options.verify, iWrite);
    }
    if (conf.Ipv6 == 1) {
      followAddress(*client, conf, getIPV6, conf.Ipv6Host, db.Ipv6, sIpv6RecordId, "AAAA", options.verify, iWrite);
    }
    db.LastTime = timestampNow();
    if (iWrite == 1 || conf.LogTime == 1) {
      const bool written = writeToJsonFile(db, sDatabasePath);
      verboseLine((written ? "state written to " : "state not written, kept as it was: ") +
                  util::printable(sDatabasePath));
      iWrite = 0;
    }
    pauseSeconds(iSleep);
  }
}

}  // namespace ddns
