// The UpdateDomainRecord action: changes one record, named by its id.
#pragma once

#include <cstdint>
#include <string>

#include "api/response.h"
#include "fields/fields.h"

namespace ddns::dns {

struct UpdateDomainRecordArgs {
  std::string RecordId;
  std::string RR;
  std::string Type;
  std::string Value;
  std::int32_t TTL = 0;
  std::int32_t Priority = 0;
  std::string Line;

  static const fields::Schema& schema();
};

// The answer: RequestId from Response, and the id of the changed record.
struct UpdateDomainRecordResponse : api::Response {
  std::string InstanceId;
  std::string RecordId;

  static const fields::Schema& schema();
};

}  // namespace ddns::dns
