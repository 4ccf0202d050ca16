/*
 * Stamps the common parameters of one call and maps them to their query names, so that
 * Client::invoke can merge them with the action's own arguments before the query is encoded and
 * signed.
 */
#include "api/request.h"

#include <chrono>

#include "api/nonce.h"

namespace ddns::api {

void Request::init(const std::string& version, const std::string& action, const std::string& accessKeyId) {
  Format = "JSON";
  Version = version;
  AccessKeyId = accessKeyId;
  SignatureMethod = "HMAC-SHA1";
  // system_clock counts UTC; the local time zone plays no part.
  Timestamp = api::toUtcSecond(std::chrono::system_clock::now());
  SignatureVersion = "1.0";
  // Drawn anew on every call, so that two otherwise equal requests made within the same second do
  // not end up with the same signature.
  SignatureNonce = api::newNonce();
  Action = action;
}

const fields::Schema& Request::schema() {
  using fields::field;
  static const fields::Schema s{
      "Request",
      {
          field<&Request::Format>("Format"),
          field<&Request::Version>("Version"),
          field<&Request::AccessKeyId>("AccessKeyId"),
          field<&Request::SignatureMethod>("SignatureMethod"),
          field<&Request::Timestamp>("Timestamp"),
          field<&Request::SignatureVersion>("SignatureVersion"),
          field<&Request::SignatureNonce>("SignatureNonce"),
          field<&Request::Action>("Action"),
      }};
  return s;
}

}  // namespace ddns::api
