// The AddDomainRecord action: makes one record in a zone.
#pragma once

#include <cstdint>
#include <string>

#include "api/response.h"
#include "fields/fields.h"

namespace ddns::dns {

struct AddDomainRecordArgs {
  std::string DomainName;
  std::string RR;
  std::string Type;
  std::string Value;
  std::int32_t TTL = 0;
  std::int32_t Priority = 0;
  std::string Line;

  static const fields::Schema& schema();
};

// The answer: RequestId from Response, and the id of the new record.
struct AddDomainRecordResponse : api::Response {
  std::string RecordId;

  static const fields::Schema& schema();
};

}  // namespace ddns::dns
