// The common parameters that every DNS API request carries.
#pragma once

#include <string>

#include "api/timestamp.h"
#include "fields/fields.h"

namespace ddns::api {

// Each field is the query parameter of the same name. The signature is none of them: it
// travels apart, at the end of the URL.
struct Request {
  std::string Format;
  std::string Version;
  std::string AccessKeyId;
  std::string SignatureMethod;
  api::UtcSecond Timestamp;
  std::string SignatureVersion;
  std::string SignatureNonce;
  std::string Action;

  // Fills the parameters of one request: "JSON", the given texts, "HMAC-SHA1",
  // "1.0", the current UTC time to the second and a fresh nonce.
  void init(const std::string& version, const std::string& action, const std::string& accessKeyId);

  static const fields::Schema& schema();
};

}  // namespace ddns::api
