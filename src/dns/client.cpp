#include "dns/client.h"

namespace ddns::dns {

std::unique_ptr<Client> newClient(const std::string& accessKeyId, const std::string& accessKeySecret,
                                  const std::string& endpoint, const api::Environment& environment) {
  auto client = std::make_unique<Client>();
  client->init(endpoint.empty() ? kDefaultEndpoint : endpoint, kDnsApiVersion, accessKeyId, accessKeySecret,
               environment);
  return client;
}

}  // namespace ddns::dns
