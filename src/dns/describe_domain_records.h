// The DescribeDomainRecords action: lists the records of a domain that match
// the given keywords.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/response.h"
#include "fields/fields.h"

namespace ddns::dns {

// Arguments; the embedded Pagination gives PageNumber and PageSize unprefixed.
struct DescribeDomainRecordsArgs : api::Pagination {
  std::string DomainName;
  std::string RRKeyWord;
  std::string TypeKeyWord;
  std::string ValueKeyWord;

  static const fields::Schema& schema();
};

// One DNS record as the service describes it.
struct RecordType {
  std::string DomainName;
  std::string RecordId;
  std::string RR;
  std::string Type;
  std::string Value;
  std::int32_t TTL = 0;
  std::int32_t Priority = 0;
  std::string Line;
  std::string Status;
  bool Locked = false;

  static const fields::Schema& schema();
};

// The records of an answer, in the answer's order.
struct DomainRecords {
  std::vector<RecordType> Record;

  static const fields::Schema& schema();
};

// The answer: RequestId from Response, the page information from PaginationResult.
struct DescribeDomainRecordsResponse : api::Response, api::PaginationResult {
  std::string InstanceId;
  struct DomainRecords DomainRecords;

  static const fields::Schema& schema();
};

}  // namespace ddns::dns
