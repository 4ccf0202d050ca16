// The API client shared by the cloud's services: credentials, endpoint, API
// version and the HTTP client that carries every request.
#pragma once

#include <optional>
#include <string>

#include "api/error.h"
#include "api/request.h"
#include "fields/fields.h"
#include "http/client.h"

namespace ddns::api {

// A time-out the environment may override: the variable's name and, when it is set
// (even empty), its text.
struct TimeoutOverride {
  const char* variable;
  std::optional<std::string> text;
};

// The time-outs of the transport that the environment may override, in the order
// they are applied (and a text that is not a whole number of seconds reported).
struct TimeoutOverrides {
  TimeoutOverride tlsHandshake{"TLSHandshakeTimeout", std::nullopt};
  TimeoutOverride responseHeader{"ResponseHeaderTimeout", std::nullopt};
  TimeoutOverride expectContinue{"ExpectContinueTimeout", std::nullopt};
  TimeoutOverride idleConn{"IdleConnTimeout", std::nullopt};
  TimeoutOverride overall{"HttpTimeout", std::nullopt};
};

// What a client takes from the process environment, which the program reads once at start.
struct Environment {
  TimeoutOverrides timeouts;
  http::Environment http;  // proxies and TLS roots
};

// The access key of an account: its id and its secret.
struct Credentials {
  std::string accessKeyId;
  std::string accessKeySecret;
};

// The settings of the HTTP client that carries the API's requests: the transport's
// defaults with HTTP/1.1 only, a blank User-Agent, no redirects followed, a 60 s
// bound on one exchange and bounds on the answer's size, then the environment's
// time-outs. An override that is not a whole number of seconds is reported (a warning
// line on standard error) and left out.
http::Settings transportSettings(const Environment& environment);

class Client {
 public:
  // Ready to send: the credentials kept, the HTTP client built from transportSettings.
  // Empty settings are not refused here: ensureProperties (and so every invoke) reports them.
  Client(const Credentials& credentials, std::string endpoint, std::string version,
         const Environment& environment);

  // The checks made before every request; a Settings error when one fails.
  std::optional<Error> ensureProperties() const;

  // One call of the API: signs and sends `action` with `args`, and fills `response`.
  std::optional<Error> invoke(const std::string& action, const void* args,
                              const fields::Schema& argsSchema, void* response,
                              const fields::Schema& responseSchema);

  template <fields::Described R, fields::Described A>
  Outcome<R> invoke(const std::string& action, const A& args) {
    R response;
    if (auto error = invoke(action, &args, A::schema(), &response, R::schema())) return std::move(*error);
    return response;
  }

  const std::string& endpoint() const { return endpoint_; }
  // HTTP status of the last answer invoke got; -1 when none came (or no request was sent).
  long lastStatus() const { return lastStatus_; }

 private:
  std::string accessKeyId_;
  std::string signingKey_;  // signingKey of the secret
  std::string endpoint_;
  std::string version_;
  http::Client http_;
  long lastStatus_ = -1;
  // The endpoint's request URLs were checked once; what the check found.
  bool endpointChecked_ = false;
  std::optional<std::string> endpointProblem_;
};

inline constexpr char kSdkClient[] = "Tessaro/0.1";

}  // namespace ddns::api
