#include "app/env_settings.h"

#include <cstdlib>
#include <initializer_list>
#include <optional>

namespace ddns {
namespace {

// The value of `name`, or "" when it is unset.
std::string valueOf(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The value of the first of the names that is set and not empty, or "".
std::string firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (std::string v = valueOf(name); !v.empty()) return v;
  }
  return {};
}

// The value of `name` when it is set, even empty.
std::optional<std::string> textOf(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

EnvSettings readEnvSettings() {
  EnvSettings s;
  s.tempDir = firstSet({"TEMP", "TMP"});
  s.dnsEndpoint = valueOf("DNS_ENDPOINT");
  for (api::TimeoutOverride* t : {&s.timeouts.tlsHandshake, &s.timeouts.responseHeader,
                                  &s.timeouts.expectContinue, &s.timeouts.idleConn, &s.timeouts.overall}) {
    t->text = textOf(t->variable);
  }
  s.http.proxies.httpProxy = firstSet({"HTTP_PROXY", "http_proxy"});
  s.http.proxies.httpsProxy = firstSet({"HTTPS_PROXY", "https_proxy"});
  s.http.proxies.noProxy = firstSet({"NO_PROXY", "no_proxy"});
  s.http.certFile = valueOf("SSL_CERT_FILE");
  s.http.certDir = valueOf("SSL_CERT_DIR");
  s.journalStream = valueOf("JOURNAL_STREAM");
  s.credentialsDirectory = valueOf("CREDENTIALS_DIRECTORY");
  return s;
}

}  // namespace ddns
