#include "dns/client.h"

#include <utility>

namespace ddns::dns {

Client::Client(const api::Credentials& credentials, const std::string& endpoint, std::string zone,
               const api::Environment& environment)
    : api::Client(credentials, endpoint.empty() ? kDefaultEndpoint : endpoint, kDnsApiVersion, environment),
      zone_(std::move(zone)) {}

}  // namespace ddns::dns
