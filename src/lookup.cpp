#include "common/http_client.h"
#include "updater.h"

namespace ddns {
namespace {

std::string lookUp(const std::string& sIpHost) {
  auto result = http::defaultClient().get(sIpHost);
  return result.ok ? std::move(result.response.body) : std::string();
}

}  // namespace

std::string getIPV4(const std::string& sIpHost) { return lookUp(sIpHost); }
std::string getIPV6(const std::string& sIpHost) { return lookUp(sIpHost); }

}  // namespace ddns
