// The update cycle and what it calls: the public address lookup and the
// record operations against the DNS service.
#pragma once

#include <cstdint>
#include <string>

#include "dns/client.h"
#include "records.h"

namespace ddns {

// The address the lookup service answered: a 2xx answer whose body, less
// leading and trailing ASCII white space, is one address of the family (the
// lookup connects over that family only). "" in every other case.
std::string getIPV4(const std::string& sIpHost);
std::string getIPV6(const std::string& sIpHost);

// One lookup of the address of `family` (AF_INET, AF_INET6), and what the lookup
// service answered; the --verbose lines tell both.
struct LookupAnswer {
  std::string address;  // as getIPV4 and getIPV6 return it
  bool answered = false;  // a whole answer came
  long status = 0;        // its status
  std::string body;       // its body less leading and trailing ASCII white space
  std::string error;      // when none came: "GET scheme://host[:port]: reason", printable
};
LookupAnswer lookUpAddress(const std::string& sIpHost, int family);

// True when `text` is one address of `family` (AF_INET, AF_INET6) as inet_pton reads it.
bool isAddressOf(int family, const std::string& text);

// The host's own record of one type: the first one listed, on any page, whose RR
// equals the key (ASCII case ignored) and whose Type is the type.
// Failed: one line says why; it is printed unless `print` is false.
struct OwnRecord {
  enum Outcome { Found, NotFound, Failed } outcome = NotFound;
  dns::RecordType record;  // when Found
  std::string failure;     // when Failed: the reason the line gives, printable
};
OwnRecord findOwnRecord(dns::Client& client, const std::string& sDomain, const std::string& sKey,
                        const std::string& sType, bool print = true);

// The id of the host's own record of the type; "" when there is none or the
// lookup failed (which prints one line).
std::string getRecordId(dns::Client& client, const std::string& sDomain, const std::string& sKey,
                        const std::string& sType);

// Points the record at `sIp`. Failures print one line. Gone: the service no
// longer knows the record id.
enum class UpdateOutcome { Done, Failed, Gone };
UpdateOutcome loopWork(dns::Client& client, const std::string& sDomain, const std::string& sRecordId,
                       const std::string& sKey, const std::string& sIp, const std::string& sType);

// How the passes are run.
struct CycleOptions {
  bool verify = false;  // confirm each enabled record at the service in every pass
};

// Runs the passes: the set-up (client and missing record ids), then per pass
// the lookups, the updates, the time of the pass, the write and the pause.
// Returns the exit status: 0 when every enabled family's record holds the
// address of the last pass, kNotPublished otherwise.
inline constexpr int kNotPublished = 3;
int runUpdateCycle(const Config& conf, Database& db, const std::string& sDatabasePath,
                   const CycleOptions& options = {});

// The host's name: `key`.`domain`, or the domain itself for the key "@".
std::string hostName(const Config& conf);

// Whether two texts are the same address of `family` (the service may write
// an IPv6 address in another form than the lookup did).
bool sameAddress(int family, const std::string& a, const std::string& b);

// Pauses for whole seconds; 0 returns at once.
void pauseSeconds(std::int64_t seconds);

}  // namespace ddns
