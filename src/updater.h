// The update cycle and what it calls: the public address lookup and the
// record operations against the DNS service.
#pragma once

#include <cstdint>
#include <string>

#include "dns/client.h"
#include "records.h"

namespace ddns {

// The body the lookup service answered, whatever its status; "" when no whole
// answer could be had (no request possible, failed transfer, over the bounds).
std::string getIPV4(const std::string& sIpHost);
std::string getIPV6(const std::string& sIpHost);

// The id of the first record the service lists for the host name and type;
// "" when none is listed or the lookup failed (which prints one line).
std::string getRecordId(dns::Client& client, const std::string& sDomain, const std::string& sKey,
                        const std::string& sType);

// Points the record at `sIp`. True when the record now holds it (or there was
// nothing to send); false after a failure, which prints one line.
bool loopWork(dns::Client& client, const std::string& sDomain, const std::string& sRecordId,
              const std::string& sKey, const std::string& sIp, const std::string& sType);

// How the passes are run.
struct CycleOptions {
  bool verify = false;  // confirm each enabled record at the service in every pass
};

// Runs the passes: the set-up (client and missing record ids), then per pass
// the lookups, the updates, the time of the pass, the write and the pause.
void runUpdateCycle(const Config& conf, Database& db, const std::string& sDatabasePath,
                    const CycleOptions& options = {});

// Pauses for whole seconds; 0 returns at once.
void pauseSeconds(std::int64_t seconds);

}  // namespace ddns
