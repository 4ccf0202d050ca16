/*
 * Gives the record creation its field lists and its call. The arguments' schema names the query
 * parameters, the response's schema tells the decoder where the new record's id goes, and
 * addDomainRecord runs both through Client::traced, supplying only the texts for the verbose
 * lines.
 */
#include "dns/add_domain_record.h"

#include <string>

#include "dns/client.h"
#include "util/printable.h"

namespace ddns::dns {

using fields::field;

const fields::Schema& AddDomainRecordArgs::schema() {
  static const fields::Schema s{"AddDomainRecordArgs",
                                {field<&AddDomainRecordArgs::DomainName>("DomainName"),
                                 field<&AddDomainRecordArgs::RR>("RR"),
                                 field<&AddDomainRecordArgs::Type>("Type"),
                                 field<&AddDomainRecordArgs::Value>("Value"),
                                 field<&AddDomainRecordArgs::TTL>("TTL"),
                                 field<&AddDomainRecordArgs::Priority>("Priority"),
                                 field<&AddDomainRecordArgs::Line>("Line")}};
  return s;
}

// The embedded base makes the fields of api::Response count as this record's own, so their keys
// are looked up at the same JSON level as RecordId.
const fields::Schema& AddDomainRecordResponse::schema() {
  static const fields::Schema s{
      "AddDomainRecordResponse",
      {fields::embedBase<AddDomainRecordResponse, api::Response>("Response"),
       field<&AddDomainRecordResponse::RecordId>("RecordId")}};
  return s;
}

Outcome<AddDomainRecordResponse> Client::addDomainRecord(const AddDomainRecordArgs& args) {
  // Both lambdas run inside traced before it returns, so capturing args by reference and viewing
  // its strings is sound. The second runs only on success, when there is an id to show.
  return traced<AddDomainRecordResponse>(
      "AddDomainRecord", args, [&] { return TracedRequest{args.RR, args.DomainName, args.Type, args.Value}; },
      [](const AddDomainRecordResponse& answer) { return "record " + util::printable(answer.RecordId); });
}

}  // namespace ddns::dns
