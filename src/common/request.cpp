#include "common/request.h"

#include <chrono>

#include "util/printable.h"
#include "util/util.h"

namespace ddns::common {

void Request::init(const std::string& version, const std::string& action,
                   const std::string& accessKeyId, const std::string& securityToken,
                   const Region& region) {
  Format = "JSON";
  Version = version;
  RegionId = region;
  AccessKeyId = accessKeyId;
  SecurityToken = securityToken;
  SignatureMethod = "HMAC-SHA1";
  // system_clock counts UTC; the local time zone plays no part.
  Timestamp = util::NewISO6801Time(std::chrono::system_clock::now());
  SignatureVersion = "1.0";
  SignatureNonce = util::CreateRandomString();
  Action = action;
}

const fields::Schema& Request::schema() {
  using fields::field;
  static const fields::Schema s{
      "Request",
      {
          field<&Request::Format>("Format"),
          field<&Request::Version>("Version"),
          field<&Request::RegionId>("RegionId"),
          field<&Request::AccessKeyId>("AccessKeyId"),
          field<&Request::SecurityToken>("SecurityToken"),
          field<&Request::Signature>("Signature"),
          field<&Request::SignatureMethod>("SignatureMethod"),
          field<&Request::Timestamp>("Timestamp"),
          field<&Request::SignatureVersion>("SignatureVersion"),
          field<&Request::SignatureNonce>("SignatureNonce"),
          field<&Request::ResourceOwnerAccount>("ResourceOwnerAccount"),
          field<&Request::Action>("Action"),
      }};
  return s;
}

// The texts come from the service's answer (or from libraries): printed, they must
// not be able to steer the terminal or forge a line.
std::string Error::text() const {
  return "Aliyun API Error: RequestId: " + util::printable(RequestId) +
         " Status Code: " + std::to_string(StatusCode) + " Code: " + util::printable(Code) +
         " Message: " + util::printable(Message);
}

Error clientFailure(std::string message) {
  Error e;
  e.Code = kClientFailureCode;
  e.Message = std::move(message);
  e.StatusCode = -1;
  return e;
}

}  // namespace ddns::common
