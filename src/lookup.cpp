#include "common/http_client.h"
#include "updater.h"
#include "util/printable.h"
#include "verbose.h"

namespace ddns {
namespace {

std::string lookUp(const std::string& sIpHost, const char* type) {
  verboseLine(std::string("lookup ") + type + " " + urlOrigin(sIpHost));
  auto result = http::defaultClient().get(sIpHost);
  if (!result.ok) {
    verboseLine(std::string("answer lookup ") + type + ": " + util::printable(result.error));
    return std::string();
  }
  verboseLine(std::string("answer lookup ") + type + ": status " + std::to_string(result.response.status) +
              ", \"" + util::printable(result.response.body, 64) + "\"");
  return std::move(result.response.body);
}

}  // namespace

std::string getIPV4(const std::string& sIpHost) { return lookUp(sIpHost, "A"); }
std::string getIPV6(const std::string& sIpHost) { return lookUp(sIpHost, "AAAA"); }

}  // namespace ddns
