// The API client shared by the cloud's services: credentials, endpoint, API
// version and the HTTP client that carries every request.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/http_client.h"
#include "common/request.h"
#include "util/fields.h"

namespace ddns::common {

class Client {
 public:
  std::string AccessKeyId;
  std::string AccessKeySecret;  // always ends in "&": the signing key
  std::string securityToken;
  bool debug = false;
  std::unique_ptr<http::Client> httpClient;
  std::string endpoint;
  std::string version;
  std::string serviceCode;
  Region regionID;
  std::string businessInfo;  // appended to the X-SDK-Client header
  std::string userAgent;     // appended to the User-Agent header
  bool disableTrace = false;
  const void* span = nullptr;    // no tracer exists: carried without behaviour
  const void* logger = nullptr;  // no request log is ever attached

  // Fills the credentials, builds the HTTP client, sets endpoint and version.
  void Init(const std::string& endpoint, const std::string& version,
            const std::string& accessKeyId, const std::string& accessKeySecret);

  // Builds the HTTP client from the transport defaults and the environment's overrides.
  Client& InitClient();

  // The checks made before every request; a plain message when one fails.
  std::optional<Failure> ensureProperties() const;

  // One call of the API: signs and sends `action` with `args`, and fills `response`.
  std::optional<Failure> Invoke(const std::string& action, const void* args,
                                const fields::Schema& argsSchema, void* response,
                                const fields::Schema& responseSchema);

  template <fields::Described A, fields::Described R>
  std::optional<Failure> Invoke(const std::string& action, const A& args, R& response) {
    return Invoke(action, &args, A::schema(), &response, R::schema());
  }

  // The settings the HTTP client was built with.
  const http::Settings& transportSettings() const { return settings_; }
  // HTTP status of the last answer Invoke got; -1 when none came (or no request was sent).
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
std::optional<std::string> readSecondsOverride(const char* name, std::optional<long long>& seconds);

}  // namespace ddns::common
