#include "dns/client.h"
#include "dns/describe_domain_records.h"

#include "dns/trace.h"
#include "util/verbose.h"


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

const fields::Schema& DomainRecords::schema() {
  static const fields::Schema s{"DomainRecords", {field<&DomainRecords::Record>("Record")}};
  return s;
}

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
  if (util::verbose()) {
    traceRequest("DescribeDomainRecords", args.RRKeyWord, args.DomainName, args.TypeKeyWord, "");
  }
  auto outcome = invoke<DescribeDomainRecordsResponse>("DescribeDomainRecords", args);
  if (!util::verbose()) return outcome;
  if (!outcome) {
    traceAnswer("DescribeDomainRecords", lastStatus(), &outcome.error(), "");
  } else {
    traceAnswer("DescribeDomainRecords", lastStatus(), nullptr,
                std::to_string(outcome->DomainRecords.Record.size()) + " record(s) listed, " +
                    std::to_string(outcome->TotalCount) + " in all");
  }
  return outcome;
}

}  // namespace ddns::dns
