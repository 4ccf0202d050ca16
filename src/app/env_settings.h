// What the program takes from its environment: read once at start, then handed to
// the layers that use it. Nothing else reads the environment.
#pragma once

#include <string>

#include "api/client.h"
#include "http/client.h"

namespace ddns {

struct EnvSettings {
  std::string tempDir;             // TEMP, else TMP; unresolved
  std::string dnsEndpoint;         // DNS_ENDPOINT; "": the service's public endpoint
  api::TimeoutOverrides timeouts;  // the DNS API client's time-outs
  http::Environment http;          // proxies and TLS roots, for the lookups and the DNS API alike
  std::string journalStream;       // JOURNAL_STREAM: "DEVICE:INODE" of the journal's stream; "" when unset
  std::string credentialsDirectory;  // CREDENTIALS_DIRECTORY; "": none

  // What the DNS API client takes of these.
  api::Environment apiEnvironment() const { return {timeouts, http}; }
};

// Reads the settings from the process environment.
EnvSettings readEnvSettings();

}  // namespace ddns
