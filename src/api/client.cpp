#include "api/client.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "api/signature.h"
#include "fields/json_decode.h"
#include "fields/query_encoding.h"
#include "http/curl.h"
#include "util/diag.h"
#include "util/printable.h"

namespace ddns::api {

namespace {

// Reads a time-out override: present (even empty) and not a whole number of
// seconds gives the parser's error text; absent gives none and leaves `seconds`.
std::optional<std::string> readSecondsOverride(const std::optional<std::string>& raw,
                                               std::optional<long long>& seconds) {
  if (!raw) return std::nullopt;
  const std::string& text = *raw;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = i < text.size();
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') digits = false;
  }
  // The value is printed, so it is made printable (and cut when long).
  if (!digits) return "parsing \"" + util::printable(text, 100) + "\": invalid syntax";
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE) return "parsing \"" + util::printable(text, 100) + "\": value out of range";
  seconds = v;
  return std::nullopt;
}

// A whole number of seconds as a time-out; zero and below mean no limit.
std::chrono::seconds asTimeout(long long seconds) {
  // Past what fits in 64-bit nanoseconds the wait is as good as unlimited.
  constexpr long long kMax = 9223372036LL;
  if (seconds <= 0 || seconds > kMax) return std::chrono::seconds(0);
  return std::chrono::seconds(seconds);
}

void applyOverride(const TimeoutOverride& given, std::chrono::seconds& setting) {
  std::optional<long long> seconds;
  if (auto err = readSecondsOverride(given.text, seconds)) {
    util::diagnosticWarning("Get " + std::string(given.variable) + " from env error: " + *err + ".");
    return;
  }
  if (seconds) setting = asTimeout(*seconds);
}

}  // namespace

http::Settings transportSettings(const Environment& environment) {
  http::Settings s;
  s.offerHttp2 = false;  // HTTP/1.1 only
  // The header carries a single space: present, it keeps the HTTP client from adding
  // a user agent of its own.
  s.sendUserAgent = true;
  s.userAgent.assign(1, ' ');
  // Without HttpTimeout (under cron the environment is empty) a stalled or trickling
  // service would hold the run for ever: one exchange ends after 60 s at the latest.
  s.overallTimeout = std::chrono::seconds(60);
  // The signed request goes only to the endpoint: a redirect is an answer like any other.
  s.followRedirects = false;
  // Real answers are a few KiB; these bounds keep a broken or hostile service from
  // filling the memory (the body bound applies after gzip decoding).
  s.maxBodyBytes = 1024 * 1024;
  s.maxHeaderBytes = 256 * 1024;
  s.environment = environment.http;
  const TimeoutOverrides& overrides = environment.timeouts;
  applyOverride(overrides.tlsHandshake, s.tlsHandshakeTimeout);
  applyOverride(overrides.responseHeader, s.responseHeaderTimeout);
  // GET requests without a body never wait for an interim answer: the value is read
  // and checked like the others (a bad one gets its line), and nothing uses it.
  std::chrono::seconds expectContinue{1};
  applyOverride(overrides.expectContinue, expectContinue);
  applyOverride(overrides.idleConn, s.idleConnTimeout);
  applyOverride(overrides.overall, s.overallTimeout);
  return s;
}

Client::Client(const Credentials& credentials, std::string endpoint, std::string version,
               const Environment& environment)
    : accessKeyId_(credentials.accessKeyId),
      signingKey_(signingKey(credentials.accessKeySecret)),
      endpoint_(std::move(endpoint)),
      version_(std::move(version)),
      http_(transportSettings(environment)) {}

std::optional<Error> Client::ensureProperties() const {
  const char* message = nullptr;
  if (endpoint_.empty()) message = "endpoint cannot be empty!";
  else if (version_.empty()) message = "version cannot be empty!";
  else if (accessKeyId_.empty()) message = "AccessKeyId cannot be empty!";
  if (!message) return std::nullopt;
  return clientError(Error::Kind::Settings, message);
}

namespace {

// Parses the endpoint the way the request will use it; the error names the
// endpoint only, never the signed query.
std::optional<std::string> checkUrl(const std::string& url, const std::string& endpoint) {
  const http::UrlPtr u(curl_url());
  if (!u) return "parse " + http::printableOrigin(endpoint) + ": out of memory";
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return "parse " + http::printableOrigin(endpoint) + ": " + curl_url_strerror(rc);
  return std::nullopt;
}

// The text field named RequestId of a described record (its embedded records
// included), or null.
const std::string* requestIdOf(const fields::Schema& schema, const void* record) {
  for (const fields::Field& f : schema.fields) {
    if (f.ops->kind == fields::Kind::Text && f.name == "RequestId")
      return static_cast<const std::string*>(f.get(record));
    if (f.ops->kind == fields::Kind::Embedded) {
      if (const std::string* id = requestIdOf(*f.ops->schema(), f.get(record))) return id;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<Error> Client::invoke(const std::string& action, const void* args,
                                    const fields::Schema& argsSchema, void* response,
                                    const fields::Schema& responseSchema) {
  lastStatus_ = -1;
  if (auto err = ensureProperties()) return err;

  Request request;
  request.init(version_, action, accessKeyId_);
  fields::Values params;
  fields::setQueryValues(request, params);
  fields::setQueryValues(args, argsSchema, params);
  // The query is encoded once, for the signature and for the URL.
  const std::string query = fields::encodeQuery(params);
  const std::string signature =
      api::sign(api::stringToSign("GET", query), signingKey_);
  const std::string url = api::signedUrl(endpoint_, query, signature);
  // The encoded query holds only unreserved characters, "%XX", "=" and "&", which
  // never decide whether the URL parses: the check of one request's URL holds for
  // every request to the same endpoint.
  if (!endpointChecked_) {
    endpointProblem_ = checkUrl(url, endpoint_);
    endpointChecked_ = true;
  }
  if (endpointProblem_) return clientError(Error::Kind::Transport, *endpointProblem_);

  // Header names go out in the canonical capitalisation: "X-Sdk-Client".
  const std::vector<std::string> headers = {"X-Sdk-Client: " + std::string(kSdkClient)};
  const auto result = http_.get(url, headers);
  if (!result.ok) return clientError(Error::Kind::Transport, result.error);
  lastStatus_ = result.response.status;

  // Only a 2xx answer can be the action's result; any other status (an interim
  // answer, a redirect that is not followed, 600 and above) is an error with its status.
  const long status = result.response.status;
  if (status < 200 || status > 299) {
    ErrorResponse body;
    const auto decoded = fields::decodeStrict(result.response.body, body);
    if (!decoded) util::diagnosticFailure("Failed in DecodeStrict: " + util::printable(*decoded.error) + "\n");
    return apiError(status, std::move(body));
  }
  const auto decoded = fields::decodeStrict(result.response.body, responseSchema, response);
  if (!decoded) return clientError(Error::Kind::Decode, *decoded.error);
  // Every answer of the service carries the id it gave the request; a 2xx answer
  // without one ({} or null from something that is not the service) is no success.
  if (const std::string* id = requestIdOf(responseSchema, response); id && id->empty())
    return clientError(Error::Kind::Decode, "answer of status " + std::to_string(status) + " carries no RequestId");
  return std::nullopt;
}

}  // namespace ddns::api
