// The host's own record at the DNS service: finding it and pointing it at an address.
#pragma once

#include <string>

#include "api/error.h"
#include "dns/client.h"

namespace ddns {

// The host's own record of one type: the first one listed, on any page, whose RR
// equals the key (ASCII case ignored) and whose Type is the type.
// Failed: one line says why; it is printed unless `print` is false.
struct OwnRecord {
  enum Outcome { Found, NotFound, Failed } outcome = NotFound;
  dns::RecordType record;  // when Found
  std::string failure;     // when Failed: the reason the line gives, printable
  api::Error error;        // when Failed: of kind Settings also where the host has no name (nothing was sent)
};
OwnRecord findOwnRecord(dns::Client& client, const std::string& domain, const std::string& key,
                        const std::string& type, bool print = true);

// Points the record at `address`. Failures print one line. Gone: the service no
// longer knows the record id.
enum class UpdateOutcome { Done, Failed, Gone };
UpdateOutcome updateRecord(dns::Client& client, const std::string& recordId, const std::string& key,
                           const std::string& address, const std::string& type);

}  // namespace ddns
