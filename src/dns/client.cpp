#include "dns/client.h"

#include <cstdlib>

namespace ddns::dns {

std::unique_ptr<Client> NewClient(const std::string& accessKeyId, const std::string& accessKeySecret) {
  const char* env = std::getenv("DNS_ENDPOINT");
  const std::string endpoint = env && *env ? env : kDefaultEndpoint;
  auto client = std::make_unique<Client>();
  client->Init(endpoint, kDnsApiVersion, accessKeyId, accessKeySecret);
  return client;
}

}  // namespace ddns::dns
