// The DNS client: the common API client plus the two record actions.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/client.h"
#include "dns/DescribeDomainRecords.h"
#include "dns/UpdateDomainRecord.h"

namespace ddns::dns {

inline constexpr char kDnsApiVersion[] = "2015-01-09";
// The service's public endpoint, over TLS so that the key id, the zone and the
// answers cannot be read or forged on the way. DNS_ENDPOINT replaces it.
inline constexpr char kDefaultEndpoint[] = "https://alidns.aliyuncs.com";

// What an action gives back: a new response record, or the error.
template <class R>
struct Outcome {
  std::optional<R> response;
  std::optional<common::Failure> error;
};

class Client : public common::Client {
 public:
  // The zone the records belong to; only the --verbose lines use it.
  std::string zone;

  Outcome<DescribeDomainRecordsResponse> DescribeDomainRecords(const DescribeDomainRecordsArgs& args);
  Outcome<UpdateDomainRecordResponse> UpdateDomainRecord(const UpdateDomainRecordArgs& args);
};

// A client for the given access key, at DNS_ENDPOINT or the default endpoint. Never fails.
std::unique_ptr<Client> NewClient(const std::string& accessKeyId, const std::string& accessKeySecret);

}  // namespace ddns::dns
