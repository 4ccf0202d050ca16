// The common parameters that every DNS API request carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/timestamp.h"
#include "fields/fields.h"

namespace ddns::api {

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
  api::UtcSecond Timestamp;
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

}  // namespace ddns::api
