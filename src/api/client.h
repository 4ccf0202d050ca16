// The API client shared by the cloud's services: credentials, endpoint, API
// version and the HTTP client that carries every request.
#pragma once

#include <chrono>
#include <memory>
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

class Client {
 public:
  std::string accessKeyId;
  // The HMAC key: the access key secret with "&" appended (so never empty, even
  // for an empty secret).
  std::string signingKey;
  std::string securityToken;
  std::unique_ptr<http::Client> httpClient;
  std::string endpoint;
  std::string version;
  std::string businessInfo;  // appended to the X-SDK-Client header
  std::string userAgent;     // appended to the User-Agent header

  // Fills the credentials, builds the HTTP client, sets endpoint and version.
  void init(const std::string& endpoint, const std::string& version, const std::string& accessKeyId,
            const std::string& accessKeySecret, const Environment& environment);

  // Builds the HTTP client from the transport defaults and the environment's overrides;
  // an override that is not a whole number of seconds is reported and left out.
  Client& initClient(const Environment& environment);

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

  // The settings the HTTP client was built with.
  const http::Settings& transportSettings() const { return settings_; }
  // HTTP status of the last answer invoke got; -1 when none came (or no request was sent).
  long lastStatus() const { return lastStatus_; }
  std::chrono::seconds expectContinueTimeout() const { return expectContinueTimeout_; }

 private:
  http::Settings settings_;
  std::chrono::seconds expectContinueTimeout_{1};
  long lastStatus_ = -1;
  // The endpoint whose request URLs were checked, and what the check found.
  std::optional<std::string> checkedEndpoint_;
  std::optional<std::string> endpointProblem_;
};

inline constexpr char kSdkClient[] = "Tessaro/0.1";

// Reads a time-out override: present (even empty) and not a whole number of
// seconds gives the parser's error text; absent gives none and leaves `seconds`.
std::optional<std::string> readSecondsOverride(const std::optional<std::string>& text,
                                               std::optional<long long>& seconds);

}  // namespace ddns::api
