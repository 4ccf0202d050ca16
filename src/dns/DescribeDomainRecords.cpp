#include "dns/client.h"
#include "dns/DescribeDomainRecords.h"

#include "dns/trace.h"
#include "verbose.h"


namespace ddns::dns {

using fields::embedBase;
using fields::field;

const fields::Schema& DescribeDomainRecordsArgs::schema() {
  static const fields::Schema s{
      "DescribeDomainRecordsArgs",
      {field<&DescribeDomainRecordsArgs::DomainName>("DomainName"),
       embedBase<DescribeDomainRecordsArgs, common::Pagination>("Pagination"),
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
      {embedBase<DescribeDomainRecordsResponse, common::Response>("Response"),
       embedBase<DescribeDomainRecordsResponse, common::PaginationResult>("PaginationResult"),
       field<&DescribeDomainRecordsResponse::InstanceId>("InstanceId"),
       field<&DescribeDomainRecordsResponse::DomainRecords>("DomainRecords")}};
  return s;
}

Outcome<DescribeDomainRecordsResponse> Client::DescribeDomainRecords(
    const DescribeDomainRecordsArgs& args) {
  DescribeDomainRecordsResponse response;
  if (verbose()) traceRequest("DescribeDomainRecords", args.RRKeyWord, args.DomainName, args.TypeKeyWord, "");
  if (auto err = Invoke("DescribeDomainRecords", args, response)) {
    if (verbose()) traceAnswer("DescribeDomainRecords", lastStatus(), &*err, "");
    return {std::nullopt, std::move(err)};
  }
  if (verbose()) {
    traceAnswer("DescribeDomainRecords", lastStatus(), nullptr,
                std::to_string(response.DomainRecords.Record.size()) + " record(s) listed, " +
                    std::to_string(response.TotalCount) + " in all");
  }
  return {std::move(response), std::nullopt};
}

}  // namespace ddns::dns
