#include "common/error.h"

namespace ddns::common {

std::string Error::text() const {
  return "Aliyun API Error: RequestId: " + RequestId +
         " Status Code: " + std::to_string(StatusCode) + " Code: " + Code +
         " Message: " + Message;
}

Error clientFailure(std::string message) {
  Error e;
  e.Code = kClientFailureCode;
  e.Message = std::move(message);
  e.StatusCode = -1;
  return e;
}

}  // namespace ddns::common
