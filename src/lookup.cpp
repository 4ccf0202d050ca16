#include <arpa/inet.h>
#include <sys/socket.h>

#include <string_view>

#include "common/http_client.h"
#include "updater.h"

namespace ddns {

bool isAddressOf(int family, const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  // inet_pton stops at a NUL byte; one inside the text is no address.
  return text.size() < INET6_ADDRSTRLEN && text.find('\0') == std::string::npos &&
         inet_pton(family, text.c_str(), buffer) == 1;
}

namespace {

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The address the lookup service answered: a 2xx answer whose body, less the
// white space around it, is one address of `family`; "" in every other case.
std::string lookUp(const std::string& sIpHost, int family) {
  const auto result = http::defaultClient().get(
      sIpHost, {}, family == AF_INET ? http::IpFamily::V4 : http::IpFamily::V6);
  if (!result.ok || result.response.status < 200 || result.response.status > 299) return {};
  std::string_view body = result.response.body;
  while (!body.empty() && isAsciiSpace(body.front())) body.remove_prefix(1);
  while (!body.empty() && isAsciiSpace(body.back())) body.remove_suffix(1);
  std::string address(body);
  return isAddressOf(family, address) ? address : std::string();
}

}  // namespace

std::string getIPV4(const std::string& sIpHost) { return lookUp(sIpHost, AF_INET); }
std::string getIPV6(const std::string& sIpHost) { return lookUp(sIpHost, AF_INET6); }

}  // namespace ddns
