// Serving the stand-ins over loopback. Kept apart from the handlers so that
// code calling only the handlers does not need the server.
#include <memory>
#include <string_view>

#include "support/dns_standin.h"
#include "support/lookup_standin.h"

namespace ddns::test {

std::unique_ptr<LoopbackServer> DnsStandin::serve(bool ipv6) {
  return std::make_unique<LoopbackServer>([this](const HttpRequest& r) { return handle(r); }, ipv6);
}

std::unique_ptr<LoopbackServer> LookupStandin::serve(bool ipv6) {
  return std::make_unique<LoopbackServer>([this](const HttpRequest& r) { return handle(r); }, ipv6);
}

// Here rather than with the handlers: stopping the servers needs the server code.
LookupStandin::~LookupStandin() = default;

void LookupStandin::listen() {
  server_ = serve(false);
  server6_ = serve(true);
}

std::string LookupStandin::url(const char* path) const {
  return (std::string_view(path).starts_with("/v6") ? server6_ : server_)->url() + path;
}

int LookupStandin::connections() const {
  return server_->connectionsAccepted() + server6_->connectionsAccepted();
}

}  // namespace ddns::test
