/*
 * Maps the record listing between C++ and the wire, and sends it. The answer nests three schemas:
 * the response holds DomainRecords, which holds a list of RecordType, and the decoder descends
 * through them by key. describeDomainRecords makes one call for one page; going on to further
 * pages is left to the caller.
 */
#include "dns/describe_domain_records.h"

#include <string>

#include "dns/client.h"

namespace ddns::dns {

using fields::embedBase;
using fields::field;

const fields::Schema& DescribeDomainRecordsArgs::schema() {
  static const fields::Schema s{
      "DescribeDomainRecordsArgs",
      {field<&DescribeDomainRecordsArgs::DomainName>("DomainName"),
       embedBase<DescribeDomainRecordsArgs, api::Pagination>("Pagination"),
       field<&DescribeDomainRecordsArgs::RRKeyWord>("RRKeyWord"),
       field<&DescribeDomainRecordsArgs::TypeKeyWord>("TypeKeyWord"),
       field<&DescribeDomainRecordsArgs::ValueKeyWord>("ValueKeyWord")}};
  return s;
}

// A key missing from the answer leaves its member at the initial value, such as TTL 0. TTL and
// Priority are 32-bit, so a number outside that range, or one with a fraction, is a decoding
// mismatch rather than a truncated value.
const fields::Schema& RecordType::schema() {
  static const fields::Schema s{"RecordType",
                                {field<&RecordType::DomainName>("DomainName"),
                                 field<&RecordType::RecordId>("RecordId"),
                                 field<&RecordType::RR>("RR"),
                                 field<&RecordType::Type>("Type"),
                                 field<&RecordType::Value>("Value"),
                                 field<&RecordType::TTL>("TTL"),
                                 field<&RecordType::Priority>("Priority"),
                                 field<&RecordType::Line>("Line"),
                                 field<&RecordType::Status>("Status"),
                                 field<&RecordType::Locked>("Locked")}};
  return s;
}

// This level exists because the JSON wraps the array in an object: "DomainRecords": {"Record":
// [...]}. Decoding an array clears the vector first, so records are replaced, not appended.
const fields::Schema& DomainRecords::schema() {
  static const fields::Schema s{"DomainRecords", {field<&DomainRecords::Record>("Record")}};
  return s;
}

// With two bases, PaginationResult need not start at the response's own address; embedBase casts
// through the real types to get the right pointer. Direct fields are matched before those of the
// bases.
const fields::Schema& DescribeDomainRecordsResponse::schema() {
  static const fields::Schema s{
      "DescribeDomainRecordsResponse",
      {embedBase<DescribeDomainRecordsResponse, api::Response>("Response"),
       embedBase<DescribeDomainRecordsResponse, api::PaginationResult>("PaginationResult"),
       field<&DescribeDomainRecordsResponse::InstanceId>("InstanceId"),
       field<&DescribeDomainRecordsResponse::DomainRecords>("DomainRecords")}};
  return s;
}

Outcome<DescribeDomainRecordsResponse> Client::describeDomainRecords(
    const DescribeDomainRecordsArgs& args) {
  // ValueKeyWord is sent but not traced; the empty detail leaves the request line ending at the
  // type.
  return traced<DescribeDomainRecordsResponse>(
      "DescribeDomainRecords", args,
      [&] { return TracedRequest{args.RRKeyWord, args.DomainName, args.TypeKeyWord, ""}; },
      [](const DescribeDomainRecordsResponse& answer) {
        // The first number counts this answer's records, the second is the total the service
        // reports: 20 records with a TotalCount of 45 give "20 record(s) listed, 45 in all".
        return std::to_string(answer.DomainRecords.Record.size()) + " record(s) listed, " +
               std::to_string(answer.TotalCount) + " in all";
      });
}

}  // namespace ddns::dns
