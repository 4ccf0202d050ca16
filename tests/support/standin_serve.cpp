// Serving the stand-ins over loopback. Kept apart from the handlers so that
// code calling only the handlers does not need the server.
#include <memory>

#include "support/dns_standin.h"
#include "support/lookup_standin.h"

namespace ddns::test {

std::unique_ptr<LoopbackServer> DnsStandin::serve(bool ipv6) {
  return std::make_unique<LoopbackServer>([this](const HttpRequest& r) { return handle(r); }, ipv6);
}

std::unique_ptr<LoopbackServer> LookupStandin::serve(bool ipv6) {
  return std::make_unique<LoopbackServer>([this](const HttpRequest& r) { return handle(r); }, ipv6);
}

}  // namespace ddns::test
