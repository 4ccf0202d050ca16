/*
 * Holds the field lists of the record update and the call that sends it. The request identifies
 * the record by RecordId and carries no domain name, so updateDomainRecord takes the zone
 * separately and uses it just for the verbose request line.
 */
#include "dns/update_domain_record.h"

#include <string>

#include "dns/client.h"

namespace ddns::dns {

using fields::field;

// TTL and Priority are plain integers that start at 0, with no separate mark for a value the
// caller never set.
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

Outcome<UpdateDomainRecordResponse> Client::updateDomainRecord(const UpdateDomainRecordArgs& args,
                                                               const std::string& zone) {
  // The detail joins value and id, so "v" and "7" read "v (record 7)". TracedRequest owns that
  // joined string but merely views the other three, which live in args and zone until the call
  // ends. The empty answer detail makes a success read "ok".
  return traced<UpdateDomainRecordResponse>(
      "UpdateDomainRecord", args,
      [&] { return TracedRequest{args.RR, zone, args.Type, args.Value + " (record " + args.RecordId + ")"}; },
      [](const UpdateDomainRecordResponse&) { return std::string(); });
}

}  // namespace ddns::dns
