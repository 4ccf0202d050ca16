#include "api/signature.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "util/text.h"

namespace ddns::api {

std::string percentReplace(std::string_view text) {
  std::string out(text);
  util::replaceAll(out, "+", "%20");
  util::replaceAll(out, "*", "%2A");
  util::replaceAll(out, "%7E", "~");
  return out;
}

std::string stringToSign(std::string_view method, std::string_view encodedQuery) {
  // The path part is always the escaped "/", whatever the endpoint holds.
  return std::string(method) + "&%2F&" + fields::queryEscape(percentReplace(encodedQuery));
}

std::string signingKey(std::string_view accessKeySecret) {
  std::string key(accessKeySecret);
  if (key.empty() || key.back() != '&') key += '&';
  return key;
}

std::string sign(std::string_view stringToSign, std::string_view secret) {
  // A null key pointer is refused by some OpenSSL versions even with length 0.
  static const unsigned char noKey = 0;
  const auto* key = secret.empty() ? &noKey : reinterpret_cast<const unsigned char*>(secret.data());
  static const unsigned char noData = 0;
  const auto* data =
      stringToSign.empty() ? &noData : reinterpret_cast<const unsigned char*>(stringToSign.data());

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLen = 0;
  if (HMAC(EVP_sha1(), key, static_cast<int>(secret.size()), data, stringToSign.size(), digest,
           &digestLen) == nullptr) {
    return {};
  }
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(base64, digest, static_cast<int>(digestLen));
  return n < 0 ? std::string() : std::string(reinterpret_cast<const char*>(base64), std::size_t(n));
}

std::string signedUrl(std::string_view endpoint, std::string_view encodedQuery,
                           std::string_view signature) {
  // The query goes as query-encoded (a space as "+"), not in its canonical form;
  // the signature is no sorted parameter and always comes last.
  std::string url;
  url.reserve(endpoint.size() + encodedQuery.size() + 64);
  url += endpoint;
  url += '?';
  url += encodedQuery;
  url += "&Signature=";
  url += fields::queryEscape(signature);
  return url;
}

}  // namespace ddns::api
