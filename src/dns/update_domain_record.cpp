#include "dns/client.h"
#include "dns/update_domain_record.h"

#include "dns/trace.h"
#include "util/verbose.h"


namespace ddns::dns {

using fields::field;

const fields::Schema& UpdateDomainRecordArgs::schema() {
  static const fields::Schema s{"UpdateDomainRecordArgs",
                                {field<&UpdateDomainRecordArgs::RecordId>("RecordId"),
                                 field<&UpdateDomainRecordArgs::RR>("RR"),
                                 field<&UpdateDomainRecordArgs::Type>("Type"),
                                 field<&UpdateDomainRecordArgs::Value>("Value"),
                                 field<&UpdateDomainRecordArgs::TTL>("TTL"),
                                 field<&UpdateDomainRecordArgs::Priority>("Priority"),
                                 field<&UpdateDomainRecordArgs::Line>("Line")}};
  return s;
}

const fields::Schema& UpdateDomainRecordResponse::schema() {
  static const fields::Schema s{
      "UpdateDomainRecordResponse",
      {fields::embedBase<UpdateDomainRecordResponse, api::Response>("Response"),
       field<&UpdateDomainRecordResponse::InstanceId>("InstanceId"),
       field<&UpdateDomainRecordResponse::RecordId>("RecordId")}};
  return s;
}

Outcome<UpdateDomainRecordResponse> Client::updateDomainRecord(const UpdateDomainRecordArgs& args) {
  if (util::verbose()) {
    traceRequest("UpdateDomainRecord", args.RR, zone, args.Type, args.Value + " (record " + args.RecordId + ")");
  }
  auto outcome = invoke<UpdateDomainRecordResponse>("UpdateDomainRecord", args);
  if (util::verbose()) traceAnswer("UpdateDomainRecord", lastStatus(), outcome ? nullptr : &outcome.error(), "");
  return outcome;
}

}  // namespace ddns::dns
