/*
 * Turns the configured ping settings into two checked URLs and, once a run has its exit status,
 * sends one GET to the URL that fits it. heartbeatOf runs first and gathers setting faults as text
 * for its caller to print; sendHeartbeat then works from that result alone. An empty URL means
 * "send nothing" throughout, so a faulty or absent setting needs no separate flag.
 */
#include "app/heartbeat.h"

#include <chrono>

#include "app/exit_status.h"
#include "util/output.h"
#include "http/client.h"
#include "util/text.h"
#include "util/verbose.h"

namespace ddns {

using state::Config;
using util::printWarning;

std::string failUrlOf(const std::string& ping) {
  const std::size_t scheme = ping.find("://");
  const std::size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  std::size_t end = ping.find_first_of("?#", authority);
  if (end == std::string::npos) end = ping.size();
  // A password may hold a raw "/": the host starts after the last "@" of the authority.
  const std::size_t at = ping.rfind('@', end == 0 ? 0 : end - 1);
  const std::size_t host = at != std::string::npos && at >= authority ? at + 1 : authority;
  const std::size_t path = ping.find('/', host);
  // A "/" found only after `end` belongs to the query or fragment and does not count. Path "/abc/"
  // before "?x=1" becomes "/abc/fail?x=1"; "/abc" gives the same.
  const bool endsInSlash = path < end && ping[end - 1] == '/';
  return ping.substr(0, end) + (endsInSlash ? "fail" : "/fail") + ping.substr(end);
}

bool isHttpUrl(const std::string& url) {
  // Eight characters are enough for the longer prefix; a shorter URL is compared whole.
  const std::string start = util::lower(url.substr(0, 8));
  return start.starts_with("http://") || start.starts_with("https://");
}

Heartbeat heartbeatOf(const Config& conf) {
  Heartbeat h;
  const auto usable = [&h](const std::string& url, const char* key) {
    if (url.empty() || isHttpUrl(url)) return true;
    h.faults += std::string("config.json: \"") + key + "\" is not an http or https URL\n";
    return false;
  };
  // Both settings are tested before either is used, so two faults give two lines.
  const bool pingUsable = usable(conf.Ping, "ping");
  const bool failUsable = usable(conf.PingFail, "pingfail");
  if (pingUsable) h.ping = conf.Ping;
  if (!conf.PingFail.empty()) {
    // A faulty failure URL leaves pingFail empty; none is derived from `ping` in its place.
    if (failUsable) h.pingFail = conf.PingFail;
  } else if (!h.ping.empty()) {
    h.pingFail = failUrlOf(h.ping);
  }
  return h;
}

void sendHeartbeat(const Heartbeat& heartbeat, int status, const EnvSettings& env) {
  // 0: every record holds its address; 3: one is not known to.
  const std::string* chosen = status == kExitOk             ? &heartbeat.ping
                              : status == kExitNotPublished ? &heartbeat.pingFail
                                                            : nullptr;
  if (!chosen || chosen->empty()) return;
  const std::string& url = *chosen;
  http::Settings settings = http::lookupSettings(env.http);
  settings.connectTimeout = std::chrono::seconds(kHeartbeatSeconds);
  settings.overallTimeout = std::chrono::seconds(kHeartbeatSeconds);
  settings.schemeChanges = http::SchemeChanges::None;
  http::Client client(std::move(settings));
  const std::string origin = http::printableOrigin(url);
  if (util::verbose()) util::verboseLine("ping " + origin);
  const http::Result result = client.get(url);
  if (util::verbose() && result.ok) {
    util::verboseLine("answer ping: status " + std::to_string(result.response.status));
  }
  std::string reason;
  if (!result.ok) {
    // `ok` only means that an answer came, so its status is judged separately: 404 warns with
    // "status 404", 204 returns silently.
    reason = http::failureReason(result, url);
  } else if (result.response.status < 200 || result.response.status > 299) {
    reason = "status " + std::to_string(result.response.status);
  } else {
    return;
  }
  printWarning("ping failed: " + origin + ": " + reason + "\n");
}

}  // namespace ddns
