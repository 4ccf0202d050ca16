// The common parameters that every DNS API request carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/response.h"
#include "util/fields.h"
#include "util/iso6801.h"

namespace ddns::common {

// The name of a cloud region.
using Region = std::string;

// Each field is the query parameter of the same name; empty texts are not sent.
struct Request {
  std::string Format;
  std::string Version;
  Region RegionId;
  std::string AccessKeyId;
  std::string SecurityToken;
  std::string Signature;  // never filled: the signature travels apart, at the end of the URL
  std::string SignatureMethod;
  util::ISO6801Time Timestamp;
  std::string SignatureVersion;
  std::string SignatureNonce;
  std::string ResourceOwnerAccount;
  std::string Action;

  // Fills the parameters of one request: "JSON", the given texts, "HMAC-SHA1",
  // "1.0", the current UTC time to the second and a fresh nonce.
  void init(const std::string& version, const std::string& action,
            const std::string& accessKeyId, const std::string& securityToken,
            const Region& region);

  static const fields::Schema& schema();
};

// A service error (the API answered with a status outside 2xx) or a failure on the
// client's side.
// RequestId, HostId, Code and Message come from the embedded ErrorResponse.
struct Error : ErrorResponse {
  std::int64_t StatusCode = 0;  // the HTTP status, or -1 for a client failure

  // "Aliyun API Error: RequestId: %s Status Code: %d Code: %s Message: %s", each text
  // made printable (util/printable.h).
  std::string text() const;
};

inline constexpr char kClientFailureCode[] = "TessaroClientFailure";

// An Error made by the client itself: no request id or host, status -1.
Error clientFailure(std::string message);

// What a call returns on failure: an Error, or a plain message (the property check).
struct Failure {
  std::optional<Error> error;
  std::string message;

  std::string text() const { return error ? error->text() : message; }
};

}  // namespace ddns::common
