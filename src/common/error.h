// Error values of the DNS service client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/response.h"

namespace ddns::common {

// A service error (the API answered 400 to 599) or a failure on the client's side.
// RequestId, HostId, Code and Message come from the embedded ErrorResponse.
struct Error : ErrorResponse {
  std::int64_t StatusCode = 0;  // the HTTP status, or -1 for a client failure

  // "Aliyun API Error: RequestId: %s Status Code: %d Code: %s Message: %s"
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
