// ddns-standin: the DNS API stand-in and an address-lookup stand-in on
// loopback, for trying ddns-sync out by hand, and a plain update server of the
// kind generic dynamic-DNS clients speak to (for the benchmark's peers).
//
//   ddns-standin [--key-id ID] [--key-secret SECRET] [--address ADDR] [--max-seconds N]
//                [--address-per-request] [--lookup-ipv6] [--tls CERT_FILE KEY_FILE]
//                [--records N]
//
// Prints "lookup URL", "dns URL" and "update URL", one line each, then serves
// until SIGTERM or SIGINT, or until N seconds (default 600) have passed. With
// --tls the DNS and update servers speak https with that certificate chain and
// key; the lookup server stays plain http. --lookup-ipv6 serves the lookup on ::1
// (an IPv6 lookup connects over IPv6 only). The zone example.com holds the A and
// AAAA records of "home" (ids 100001 and 100002) and an A record of "www"; --records N
// (at most 999) adds N A records host001, host002, ... with the value 198.51.100.1 and
// the ids 200001, 200002, ..., for a run that keeps many names. The records start with
// TTL 600 and the line "default"; an update sets what it leaves out to those defaults,
// and one that would change nothing is answered DomainRecordDuplicate, as the service's.
// AddDomainRecord makes a record as the service does (ids from 100004 on; a duplicate of
// name, type and value is refused), listed afterwards by /_admin/zone and by the searches.
//
// Point the updater at them with DNS_ENDPOINT=<dns URL> and the lookup URL
// in config.json. Admin endpoints (the updater never asks for these paths):
//   dns:    GET /_admin/zone       the zone as JSON
//           GET /_admin/requests   each request: action, verified, problems, status, head
//           GET /_admin/counts     connections and requests served (see below)
//           GET /_admin/throttle?times=N[&code=CODE]
//                                  the next N API requests are answered as throttled:
//                                  status 400 with the Code CODE (default
//                                  Throttling.User), or with "code=" empty status 429
//   lookup: GET /_admin/set?addr=A the address answered from now on
//           GET /_admin/per-request a new address for every request from now on
//                                  (as --address-per-request does from the start)
//           GET /_admin/counts
//   update: GET /_admin/counts
//
// The update server takes GET /update?hostname=NAME&myip=ADDRESS with HTTP basic
// authentication by the key id and secret, and answers "good ADDRESS" (200); a
// wrong or missing authorization gets "badauth" (401), a request without both
// parameters "notfqdn" (400). It takes the dyndns2 form too, GET
// /nic/update?hostname=NAME[,NAME...]&myip=ADDRESS (other parameters ignored), with
// the same authentication, and answers one line per name in the order given: "good
// ADDRESS" when ADDRESS is not the one that name last got, else "nochg ADDRESS"; an
// empty name gets "notfqdn" (400), a name past the 1,000 it remembers "numhost" (400).
//
// /_admin/counts answers {"accepted": connections accepted (admin ones included),
// "serviceConnections": connections that carried a non-admin request, "requests":
// non-admin requests, "failed": those answered with a status other than 200,
// "lastHead": the request line and headers of the latest non-admin request}.
// Every figure only grows, so a caller takes the difference around a run.
//
// DDNS_STANDIN_RECORDS=FILE adds the records of FILE to the zone after the built-in ones:
// a JSON array (at most 1000 entries, 1 MiB) of {"DomainName", "RR", "Type", "Value"}
// objects, each given an id of its own. A domain is served once it holds a record, so
// this makes the zones of a configuration that keeps names in several zones.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "support/dns_standin.h"
#include "support/lookup_standin.h"
#include "support/loopback_server.h"

namespace {

using ddns::test::DnsStandin;
using ddns::test::HttpReply;
using ddns::test::HttpRequest;
using ddns::test::LookupStandin;
using ddns::test::LoopbackServer;

constexpr std::string_view kAdmin = "/_admin/";

struct Options {
  std::string keyId = "demo-key-id";
  std::string keySecret = "demo-key-secret";
  std::string address = "203.0.113.10";
  long maxSeconds = 600;
  bool addressPerRequest = false;
  bool lookupIpv6 = false;
  std::optional<ddns::test::TlsFiles> tls;
  int records = 0;  // host001 ... of --records
};

constexpr int kMaxRecords = 999;
constexpr std::size_t kMaxUpdateNames = 1000;  // names the update server remembers

// The answer to request n (from 1) in the per-request mode: an address of the
// documentation range 192.0.2.0/24 (the program refuses the reserved ranges), each
// one other than the one before.
std::string addressNumber(int n) { return "192.0.2." + std::to_string(static_cast<unsigned>(n) % 256u); }

// What one server served, for /_admin/counts. Touched only on that server's thread.
struct ServedCounts {
  std::set<int> connections;  // numbers of the connections that carried non-admin requests
  long requests = 0;
  long failed = 0;
  std::string lastHead;  // request line and headers of the latest non-admin request
};

void usage() {
  std::fprintf(stderr,
               "usage: ddns-standin [--key-id ID] [--key-secret SECRET] [--address ADDR] [--max-seconds N]\n"
               "                    [--address-per-request] [--lookup-ipv6] [--tls CERT_FILE KEY_FILE]\n"
               "                    [--records N]\n");
}

bool parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--address-per-request") {
      options.addressPerRequest = true;
      continue;
    }
    if (flag == "--lookup-ipv6") {
      options.lookupIpv6 = true;
      continue;
    }
    if (flag == "--tls") {
      if (i + 2 >= argc) return false;
      ddns::test::TlsFiles files;
      files.certFile = argv[i + 1];
      files.keyFile = argv[i + 2];
      options.tls = files;
      i += 2;
      continue;
    }
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (flag == "--key-id") {
      options.keyId = value;
    } else if (flag == "--key-secret") {
      options.keySecret = value;
    } else if (flag == "--address") {
      options.address = value;
    } else if (flag == "--max-seconds") {
      char* end = nullptr;
      errno = 0;
      long n = std::strtol(value.c_str(), &end, 10);
      if (errno != 0 || end == value.c_str() || *end != '\0' || n < 1) return false;
      options.maxSeconds = n;
    } else if (flag == "--records") {
      char* end = nullptr;
      errno = 0;
      long n = std::strtol(value.c_str(), &end, 10);
      if (errno != 0 || end == value.c_str() || *end != '\0' || n < 0 || n > kMaxRecords) return false;
      options.records = static_cast<int>(n);
    } else {
      return false;
    }
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Value of `name` in the query of `target`, decoded; nullopt when absent.
std::optional<std::string> queryValue(const std::string& target, std::string_view name) {
  std::size_t mark = target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  std::string_view query(target);
  query.remove_prefix(mark + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    std::size_t eq = piece.find('=');
    if (decode(piece.substr(0, eq)) == name) return eq == std::string_view::npos ? "" : decode(piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

HttpReply json(int status, const nlohmann::ordered_json& body) {
  HttpReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = body.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  return reply;
}

HttpReply dnsAdmin(DnsStandin& dns, const HttpRequest& request) {
  const std::string path = pathOf(request.target);
  if (path == "/_admin/throttle") {
    const auto times = queryValue(request.target, "times");
    char* end = nullptr;
    const long n = times ? std::strtol(times->c_str(), &end, 10) : 0;
    if (!times || end == times->c_str() || *end != '\0' || n < 1 || n > 1000000) {
      return json(400, {{"error", "times must be a whole number from 1"}});
    }
    const std::string code = queryValue(request.target, "code").value_or("Throttling.User");
    dns.throttle("*", static_cast<int>(n), code);
    return json(200, {{"throttled", n}, {"code", code.empty() ? "status 429" : code}});
  }
  if (path == "/_admin/zone") {
    nlohmann::ordered_json zone = nlohmann::ordered_json::array();
    for (const auto& record : dns.records()) zone.push_back(DnsStandin::recordJson(record));
    return json(200, zone);
  }
  if (path == "/_admin/requests") {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& r : dns.requests())
      list.push_back({{"action", r.action},
                      {"verified", r.verified() ? "yes" : "no"},
                      {"problems", r.problems},
                      {"status", r.status},
                      {"code", r.code},
                      {"canned", r.canned},
                      {"throttled", r.throttled},
                      {"target", r.target},
                      {"head", r.rawHead}});
    return json(200, list);
  }
  return json(404, {{"error", "no such admin path"},
                    {"paths", {"/_admin/zone", "/_admin/requests", "/_admin/counts",
                               "/_admin/throttle?times=N&code=CODE"}}});
}

HttpReply countsJson(const LoopbackServer* server, const ServedCounts& counts) {
  return json(200, {{"accepted", server ? server->connectionsAccepted() : 0},
                    {"serviceConnections", counts.connections.size()},
                    {"requests", counts.requests},
                    {"failed", counts.failed},
                    {"lastHead", counts.lastHead}});
}

// Answers a non-admin request through `handle` and counts it.
template <class Handle>
HttpReply served(ServedCounts& counts, const HttpRequest& request, Handle&& handle) {
  counts.connections.insert(request.connection);
  ++counts.requests;
  counts.lastHead = request.rawHead;
  HttpReply reply = handle(request);
  if (reply.status != 200) ++counts.failed;
  return reply;
}

// The records of DDNS_STANDIN_RECORDS into the zone; false, with the reason printed,
// when the file is unreadable or not an array of such objects.
bool addRecordsFrom(DnsStandin& dns, const char* path) {
  constexpr std::size_t kMaxBytes = 1 << 20;
  constexpr std::size_t kMaxRecords = 1000;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) {
    std::fprintf(stderr, "ddns-standin: cannot open %s\n", path);
    return false;
  }
  std::string text(kMaxBytes + 1, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  const auto list = nlohmann::json::parse(text, nullptr, false);
  const auto fields = {"DomainName", "RR", "Type", "Value"};
  bool fits = text.size() <= kMaxBytes && list.is_array() && list.size() <= kMaxRecords;
  for (std::size_t i = 0; fits && i < list.size(); ++i)
    for (const char* field : fields) fits = fits && list[i].is_object() && list[i].value(field, nlohmann::json()).is_string();
  if (!fits) {
    std::fprintf(stderr, "ddns-standin: %s is not an array of at most %zu {\"DomainName\", \"RR\", \"Type\", \"Value\"} objects\n",
                 path, kMaxRecords);
    return false;
  }
  for (const auto& r : list)
    dns.addRecord({.DomainName = r["DomainName"], .RR = r["RR"], .Type = r["Type"], .Value = r["Value"]});
  return true;
}

HttpReply lookupAdmin(LookupStandin& lookup, const HttpRequest& request) {
  if (pathOf(request.target) == "/_admin/per-request") {
    lookup.setGenerator(addressNumber);
    return json(200, {{"address", "per-request"}});
  }
  if (pathOf(request.target) == "/_admin/set") {
    if (auto addr = queryValue(request.target, "addr")) {
      lookup.setAddress(*addr);
      return json(200, {{"address", *addr}});
    }
    return json(400, {{"error", "missing addr"}});
  }
  return json(404, {{"error", "no such admin path"},
                    {"paths", {"/_admin/set?addr=ADDRESS", "/_admin/per-request", "/_admin/counts"}}});
}

std::string base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

HttpReply text(int status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/plain"}};
  reply.body = std::move(body);
  return reply;
}

// The plain update protocol: basic authentication, the host and the address in the
// query. On /nic/update (dyndns2) the host is a comma-separated list, each name
// answered on a line of its own, and `lastAddress` (touched only on the update
// server's thread; at most kMaxUpdateNames names) tells a new address from the one a
// name already has.
HttpReply updateAnswer(const HttpRequest& request, const std::string& authorization,
                       std::map<std::string, std::string>& lastAddress) {
  if (request.header("Authorization") != authorization) return text(401, "badauth\n");
  const std::string path = pathOf(request.target);
  const auto host = queryValue(request.target, "hostname");
  const auto addr = queryValue(request.target, "myip");
  if ((path != "/update" && path != "/nic/update") || !host || host->empty() || !addr || addr->empty())
    return text(400, "notfqdn\n");
  if (path == "/update") return text(200, "good " + *addr + "\n");
  std::vector<std::string> names;
  for (std::string_view rest = *host;;) {
    const std::size_t comma = rest.find(',');
    names.emplace_back(rest.substr(0, comma));
    if (names.back().empty()) return text(400, "notfqdn\n");
    if (!lastAddress.count(names.back()) && lastAddress.size() + names.size() > kMaxUpdateNames)
      return text(400, "numhost\n");
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::string answer;
  for (const std::string& name : names) {
    std::string& last = lastAddress[name];
    answer += (last == *addr ? "nochg " : "good ") + *addr + "\n";
    last = *addr;
  }
  return text(200, answer);
}

// host001, host002, ...: the names of --records.
std::string recordName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "host%03d", n);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    usage();
    return 2;
  }

  // Block the stop signals before any server thread starts, so that they all
  // inherit the mask and the signals reach only the sigtimedwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  DnsStandin dns;
  dns.addAccessKey(options.keyId, options.keySecret);
  dns.addRecord({.DomainName = "example.com", .RR = "home", .Type = "A", .Value = "198.51.100.1"});
  dns.addRecord({.DomainName = "example.com", .RR = "home", .Type = "AAAA", .Value = "2001:db8::1"});
  dns.addRecord({.DomainName = "example.com", .RR = "www", .Type = "A", .Value = "192.0.2.80"});
  for (int n = 1; n <= options.records; ++n)
    dns.addRecord({.RecordId = std::to_string(200000 + n), .DomainName = "example.com", .RR = recordName(n),
                   .Type = "A", .Value = "198.51.100.1"});
  LookupStandin lookup(options.address);
  if (options.addressPerRequest) lookup.setGenerator(addressNumber);
  if (const char* records = std::getenv("DDNS_STANDIN_RECORDS"); records && *records && !addRecordsFrom(dns, records))
    return 2;

  // Set once both servers exist, before their URLs are printed (no request comes earlier).
  std::atomic<const LoopbackServer*> lookupSelf{nullptr};
  std::atomic<const LoopbackServer*> dnsSelf{nullptr};
  std::atomic<const LoopbackServer*> updateSelf{nullptr};
  ServedCounts lookupCounts, dnsCounts, updateCounts;
  std::map<std::string, std::string> lastAddress;  // the update server's, per name
  const std::string authorization = "Basic " + base64(options.keyId + ":" + options.keySecret);
  LoopbackServer lookupServer([&](const HttpRequest& request) {
    if (pathOf(request.target) == "/_admin/counts") return countsJson(lookupSelf, lookupCounts);
    if (request.target.rfind(kAdmin, 0) == 0) return lookupAdmin(lookup, request);
    return served(lookupCounts, request, [&](const HttpRequest& r) { return lookup.handle(r); });
  }, options.lookupIpv6);
  LoopbackServer dnsServer([&](const HttpRequest& request) {
    if (pathOf(request.target) == "/_admin/counts") return countsJson(dnsSelf, dnsCounts);
    if (request.target.rfind(kAdmin, 0) == 0) return dnsAdmin(dns, request);
    return served(dnsCounts, request, [&](const HttpRequest& r) { return dns.handle(r); });
  }, false, options.tls);
  LoopbackServer updateServer([&](const HttpRequest& request) {
    if (pathOf(request.target) == "/_admin/counts") return countsJson(updateSelf, updateCounts);
    return served(updateCounts, request, [&](const HttpRequest& r) { return updateAnswer(r, authorization, lastAddress); });
  }, false, options.tls);
  lookupSelf = &lookupServer;
  dnsSelf = &dnsServer;
  updateSelf = &updateServer;
  if (lookupServer.port() <= 0 || dnsServer.port() <= 0 || updateServer.port() <= 0) {
    std::fprintf(stderr, "ddns-standin: could not start the loopback servers\n");
    return 1;
  }
  std::printf("lookup %s\n", lookupServer.url().c_str());
  std::printf("dns %s\n", dnsServer.url().c_str());
  std::printf("update %s\n", updateServer.url().c_str());
  std::fflush(stdout);

  const std::time_t deadline = std::time(nullptr) + options.maxSeconds;
  while (true) {
    const std::time_t left = deadline - std::time(nullptr);
    if (left <= 0) {
      std::fprintf(stderr, "ddns-standin: %ld s are up, stopping\n", options.maxSeconds);
      break;
    }
    timespec wait{left, 0};
    int signal = sigtimedwait(&stopSignals, nullptr, &wait);
    if (signal == SIGINT || signal == SIGTERM) {
      std::fprintf(stderr, "ddns-standin: signal %d, stopping\n", signal);
      break;
    }
    // EAGAIN (time is up) or EINTR: the loop looks at the clock again.
  }
  updateServer.stop();
  dnsServer.stop();
  lookupServer.stop();
  return 0;
}
