// Small helpers of the tests of the HTTP layer: canned answers and client settings.
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "app/env_settings.h"
#include "http/client.h"
#include "support/loopback_server.h"

namespace ddns::test {

inline HttpReply reply(int status, std::string body) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

inline LoopbackServer::Handler always(HttpReply r) {
  return [r](const HttpRequest&) { return r; };
}

inline http::Settings shortSettings() {
  http::Settings s;
  s.overallTimeout = std::chrono::seconds(10);  // no test may hang on a fault of the client
  return s;
}

// `s` with the proxies and TLS roots the program takes from the process environment.
inline http::Settings withEnvironment(http::Settings s) {
  s.environment = ddns::readEnvSettings().http;
  return s;
}

}  // namespace ddns::test
