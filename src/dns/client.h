// The DNS client: the common API client plus the two record actions.
#pragma once

#include <memory>
#include <string>

#include "api/client.h"
#include "dns/describe_domain_records.h"
#include "dns/update_domain_record.h"

namespace ddns::dns {

inline constexpr char kDnsApiVersion[] = "2015-01-09";
// The service's public endpoint, over TLS so that the key id, the zone and the
// answers cannot be read or forged on the way. DNS_ENDPOINT replaces it.
inline constexpr char kDefaultEndpoint[] = "https://alidns.aliyuncs.com";

// What an action gives back: a new response record, or the error.
template <class R>
using Outcome = api::Outcome<R>;

class Client : public api::Client {
 public:
  // The zone the records belong to; only the --verbose lines use it.
  std::string zone;

  Outcome<DescribeDomainRecordsResponse> describeDomainRecords(const DescribeDomainRecordsArgs& args);
  Outcome<UpdateDomainRecordResponse> updateDomainRecord(const UpdateDomainRecordArgs& args);
};

// A client for the given access key at `endpoint` ("": the default endpoint), with what
// it takes from the environment. Never fails.
std::unique_ptr<Client> newClient(const std::string& accessKeyId, const std::string& accessKeySecret,
                                  const std::string& endpoint, const api::Environment& environment);

}  // namespace ddns::dns
