// Signing of DNS API requests: HMAC-SHA1 over a canonical form of the query,
// written in Base64.
#pragma once

#include <string>
#include <string_view>

#include "fields/query_encoding.h"

namespace ddns::api {

// Every "+" becomes "%20", then every "*" becomes "%2A", then every "%7E" becomes "~".
std::string percentReplace(std::string_view text);

// The string to sign: method "&%2F&" and the query-escaped canonical form
// (percentReplace) of the encoded query (fields::encodeQuery of the parameters),
// which the request sends too and so is encoded once.
std::string stringToSign(std::string_view method, std::string_view encodedQuery);

// The HMAC key of an access key secret: the secret with "&" appended, unless it ends in
// "&" already (so never empty, even for an empty secret).
std::string signingKey(std::string_view accessKeySecret);

// Base64 (standard alphabet, "=" padded) of HMAC-SHA1(key, stringToSign):
// always 28 characters. Empty only if the crypto library fails. The client's
// signing key is the secret with its trailing "&".
std::string sign(std::string_view stringToSign, std::string_view key);

// endpoint "?" encodedQuery "&Signature=" fields::queryEscape(signature).
std::string signedUrl(std::string_view endpoint, std::string_view encodedQuery,
                           std::string_view signature);

}  // namespace ddns::api
