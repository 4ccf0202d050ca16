#include "api/error.h"

#include "util/printable.h"

namespace ddns::api {

// The texts come from the service's answer (or from libraries): printed, they must
// not be able to steer the terminal or forge a line.
std::string Error::text() const {
  if (kind == Kind::Settings) return message;
  const bool fromService = kind == Kind::Api;
  return "Aliyun API Error: RequestId: " + util::printable(fromService ? body.RequestId : std::string()) +
         " Status Code: " + std::to_string(fromService ? status : -1) +
         " Code: " + util::printable(fromService ? body.Code : std::string(kClientFailureCode)) +
         " Message: " + util::printable(fromService ? body.Message : message);
}

Error apiError(long status, ErrorResponse body) {
  Error e;
  e.kind = Error::Kind::Api;
  e.status = status;
  e.body = std::move(body);
  return e;
}

Error clientError(Error::Kind kind, std::string message) {
  Error e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

}  // namespace ddns::api
