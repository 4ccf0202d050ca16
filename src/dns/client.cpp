/*
 * Passes its settings on to the API client base, with kDefaultEndpoint standing in for an empty
 * endpoint.
 */
#include "dns/client.h"

#include <utility>

namespace ddns::dns {

Client::Client(const api::Credentials& credentials, const std::string& endpoint,
               const api::Environment& environment)
    : api::Client(credentials, endpoint.empty() ? kDefaultEndpoint : endpoint, kDnsApiVersion, environment) {}

}  // namespace ddns::dns
