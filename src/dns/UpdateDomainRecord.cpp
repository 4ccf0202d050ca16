/*
 * Describes the arguments and answer of the record update as field lists, and sends the update
 * between two optional verbose lines. UpdateDomainRecord hands the arguments and an empty response
 * to Invoke, then returns either that response or the error, with the other half of the Outcome
 * left as nullopt.
 */
#include "dns/client.h"
#include "dns/UpdateDomainRecord.h"

#include "dns/trace.h"
#include "verbose.h"


namespace ddns::dns {

using fields::field;

// The static is built on the first call and lives until the program ends, so field pointers into
// it stay valid. Each quoted name is the parameter name on the wire, independent of the C++
// member's name.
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
      {fields::embedBase<UpdateDomainRecordResponse, common::Response>("Response"),
       field<&UpdateDomainRecordResponse::InstanceId>("InstanceId"),
       field<&UpdateDomainRecordResponse::RecordId>("RecordId")}};
  return s;
}

Outcome<UpdateDomainRecordResponse> Client::UpdateDomainRecord(const UpdateDomainRecordArgs& args) {
  UpdateDomainRecordResponse response;
  if (verbose()) {
    traceRequest("UpdateDomainRecord", args.RR, zone, args.Type, args.Value + " (record " + args.RecordId + ")");
  }
  // A set err means failure, and whatever response holds by then is dropped.
  if (auto err = Invoke("UpdateDomainRecord", args, response)) {
    // Trace before the return below: it moves err away, and this line still points into it.
    if (verbose()) traceAnswer("UpdateDomainRecord", lastStatus(), &*err, "");
    return {std::nullopt, std::move(err)};
  }
  if (verbose()) traceAnswer("UpdateDomainRecord", lastStatus(), nullptr, "");
  return {std::move(response), std::nullopt};
}

}  // namespace ddns::dns
