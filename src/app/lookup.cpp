/*
 * Asks a lookup service for this machine's address over one IP family and accepts the answer only
 * if it is a plain address of that family. lookUpAddress does the work and keeps the status, body
 * or error for callers that report them; getIPV4 and getIPV6 pass on only the address, so every
 * failure looks the same to their callers.
 */
#include "app/lookup.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <string_view>

#include "http/client.h"
#include "util/printable.h"
#include "util/verbose.h"

namespace ddns {

// The buffer fits either family. Its bytes mean something only when this returns true.
bool readAddress(int family, const std::string& text, unsigned char (&bytes)[16]) {
  // inet_pton stops at a NUL byte; one inside the text is no address.
  return text.size() < INET6_ADDRSTRLEN && text.find('\0') == std::string::npos &&
         inet_pton(family, text.c_str(), bytes) == 1;
}

bool isAddressOf(int family, const std::string& text) {
  unsigned char bytes[16];
  return readAddress(family, text, bytes);
}

namespace {

// A fixed list, so neither the locale nor a negative char can affect the trimming.
bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

LookupAnswer lookUpAddress(http::Client& client, const std::string& sIpHost, int family) {
  const char* type = family == AF_INET ? "A" : "AAAA";
  if (util::verbose()) util::verboseLine(std::string("lookup ") + type + " " + http::printableOrigin(sIpHost));
  LookupAnswer answer;
  const auto result = client.get(
      sIpHost, {}, family == AF_INET ? http::IpFamily::V4 : http::IpFamily::V6);
  if (!result.ok) {
    answer.error = result.error;
    if (util::verbose()) util::verboseLine(std::string("answer lookup ") + type + ": " + answer.error);  // printable already
    return answer;
  }
  answer.answered = true;
  answer.status = result.response.status;
  // The view points into `result`, which outlives it; the trimmed text is copied into the answer
  // below.
  std::string_view body = result.response.body;
  while (!body.empty() && isAsciiSpace(body.front())) body.remove_prefix(1);
  while (!body.empty() && isAsciiSpace(body.back())) body.remove_suffix(1);
  answer.body = body;
  // Only a 2xx answer that is one address of the family counts.
  if (answer.status >= 200 && answer.status <= 299 && isAddressOf(family, answer.body)) {
    // Otherwise `address` stays empty while `answered`, `status` and `body` still tell what came:
    // a 404 whose body is a valid address yields none.
    answer.address = answer.body;
  }
  if (util::verbose()) {
    util::verboseLine(std::string("answer lookup ") + type + ": status " + std::to_string(answer.status) + ", \"" +
                util::printable(answer.body, 64) + "\"" + (answer.address.empty() ? " (no address)" : ""));
  }
  return answer;
}

std::string getIPV4(http::Client& client, const std::string& sIpHost) {
  return lookUpAddress(client, sIpHost, AF_INET).address;
}
std::string getIPV6(http::Client& client, const std::string& sIpHost) {
  return lookUpAddress(client, sIpHost, AF_INET6).address;
}

}  // namespace ddns
