// Signing of DNS API requests: HMAC-SHA1 over a canonical form of the query,
// written in Base64.
#pragma once

#include <string>
#include <string_view>

#include "fields/query_encoding.h"

namespace ddns::api {

// Every "+" becomes "%20", then every "*" becomes "%2A", then every "%7E" becomes "~".
std::string percentReplace(std::string_view text);

// The string to sign: method "&%2F&" and the query-escaped canonical query
// (percentReplace of fields::encodeQuery(params)).
std::string CreateStringToSign(std::string_view method, const fields::Values& params);

// The same from the query already encoded (fields::encodeQuery(params)), for callers that
// send that query too and so encode it once.
std::string CreateStringToSignFromQuery(std::string_view method, std::string_view encodedQuery);

// The Base64 signature of the request `params` sent with `method`, keyed with
// `secret` exactly as given (the client's secret carries its trailing "&").
std::string CreateSignatureForRequest(std::string_view method, const fields::Values& params,
                                      std::string_view secret);

// Base64 (standard alphabet, "=" padded) of HMAC-SHA1(secret, stringToSign):
// always 28 characters. Empty only if the crypto library fails.
std::string CreateSignature(std::string_view stringToSign, std::string_view secret);

// endpoint "?" fields::encodeQuery(params) "&Signature=" fields::queryEscape(signature).
std::string BuildSignedURL(std::string_view endpoint, const fields::Values& params,
                           std::string_view signature);

// endpoint "?" encodedQuery "&Signature=" fields::queryEscape(signature).
std::string BuildSignedURLFromQuery(std::string_view endpoint, std::string_view encodedQuery,
                                    std::string_view signature);

}  // namespace ddns::api
