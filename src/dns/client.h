// The DNS client: the common API client plus the three record actions.
#pragma once

#include <string>

#include "api/client.h"
#include "dns/add_domain_record.h"
#include "dns/describe_domain_records.h"
#include "dns/trace.h"
#include "dns/update_domain_record.h"
#include "util/verbose.h"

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
  // A client for the access key at `endpoint` ("": the default endpoint), with what it
  // takes from the environment; each request names its zone, so that one client (and one
  // connection) serves every zone of a run. Never fails: a setting it cannot send with is
  // reported by every action.
  Client(const api::Credentials& credentials, const std::string& endpoint, const api::Environment& environment);

  Outcome<DescribeDomainRecordsResponse> describeDomainRecords(const DescribeDomainRecordsArgs& args);
  // `zone` names the record's zone in the --verbose lines; the request itself names the
  // record by its id.
  Outcome<UpdateDomainRecordResponse> updateDomainRecord(const UpdateDomainRecordArgs& args,
                                                         const std::string& zone);
  Outcome<AddDomainRecordResponse> addDomainRecord(const AddDomainRecordArgs& args);

 private:
  // Sends `action` with `args` between its two --verbose lines: the request line of
  // what `request()` names, and the answer line (with `detail(result)` on success).
  // The texts are built only when verbose output is on.
  template <class R, class A, class RequestLine, class AnswerDetail>
  Outcome<R> traced(const char* action, const A& args, RequestLine request, AnswerDetail detail) {
    if (util::verbose()) traceRequest(action, request());
    auto outcome = invoke<R>(action, args);
    if (util::verbose()) {
      traceAnswer(action, lastStatus(), outcome ? nullptr : &outcome.error(), outcome ? detail(*outcome) : "");
    }
    return outcome;
  }
};

}  // namespace ddns::dns
