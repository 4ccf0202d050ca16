// Why a call of the API failed, and what a call gives back: a result or that error.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "api/response.h"

namespace ddns::api {

struct Error {
  enum class Kind {
    Settings,   // the client cannot send: a setting it needs is empty; nothing was sent
    Transport,  // no answer came (or the endpoint does not parse)
    Api,        // the service answered with a status outside 2xx
    Decode,     // a 2xx answer that is no result of the action
  };
  Kind kind = Kind::Transport;
  std::string message;  // Settings, Transport, Decode: what went wrong (printable for the last two)
  long status = 0;      // Api: the HTTP status
  ErrorResponse body;   // Api: the service's error body (RequestId, HostId, Code, Message)

  // Settings: the message alone. Otherwise "Aliyun API Error: RequestId: %s Status Code: %d
  // Code: %s Message: %s", each text made printable; for an error of the client's own
  // (Transport, Decode) the status is -1 and the code kClientFailureCode.
  std::string text() const;
};

inline constexpr char kClientFailureCode[] = "TessaroClientFailure";

// An answer of the service with a status outside 2xx.
Error apiError(long status, ErrorResponse body);
// An error of the client's own.
Error clientError(Error::Kind kind, std::string message);

// Exactly one of the result of a call or its error.
template <class R>
class Outcome {
 public:
  Outcome(R result) : value_(std::in_place_index<0>, std::move(result)) {}
  Outcome(Error error) : value_(std::in_place_index<1>, std::move(error)) {}

  explicit operator bool() const { return value_.index() == 0; }
  const R& operator*() const { return std::get<0>(value_); }
  const R* operator->() const { return &std::get<0>(value_); }
  const Error& error() const { return std::get<1>(value_); }

 private:
  std::variant<R, Error> value_;
};

}  // namespace ddns::api
