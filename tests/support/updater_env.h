// A scratch directory with the real program, a lookup service and the DNS
// API stand-in on loopback: the common ground of the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "state/records.h"
#include "state/state_file.h"
#include "fields/json_decode.h"
#include "support/dns_standin.h"
#include "support/lookup_standin.h"
#include "support/loopback_server.h"
#include "support/run.h"

namespace ddns::test {

constexpr char kKeyId[] = "LTAI-test-key";
constexpr char kSecret[] = "s3cr3t-Value+/=";

// Sanitizer builds keep freed memory in quarantine, add shadow memory and cannot
// run under valgrind or without /proc: memory figures mean something only for an
// ordinary build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Peak RSS a run may reach while it is fed an oversized or endless answer.
inline constexpr long kBoundedRssKb = kSanitized ? 96 * 1024 : 32 * 1024;

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lookup_.setContentType(std::nullopt);
    lookup_.listen();
    exe_ = dir_.installBinary();
    dns_.addAccessKey(kKeyId, kSecret);
    aId_ = dns_.addRecord({.DomainName = "example.com", .RR = "home", .Type = "A", .Value = "198.51.100.1"});
    aaaaId_ = dns_.addRecord({.DomainName = "example.com", .RR = "home", .Type = "AAAA", .Value = "2001:db8::1"});
    dns_.addRecord({.DomainName = "example.com", .RR = "www", .Type = "A", .Value = "198.51.100.9"});
    dnsServer_ = dns_.serve();
  }

  nlohmann::json baseConfig() const {
    return {{"appid", kKeyId}, {"appsecret", kSecret}, {"domain", "example.com"}, {"key", "home"},
            {"loop", 1},       {"sleep", 0},           {"ipv4", 1},               {"ipv6", 0},
            {"logtime", 0},    {"ipv4host", lookup_.url("/v4")}, {"ipv6host", lookup_.url("/v6")}};
  }
  // Readable by its owner only, as a configuration that holds the secret is kept: a run
  // warns of one that every user may read.
  void writeConfig(const nlohmann::json& config) { dir_.write("config.json", config.dump(2), 0600); }
  void writeState(const state::Database& db) { dir_.write("database.json", state::databaseJsonText(db)); }
  state::Database knownIds(std::string v4 = "198.51.100.1", std::string v6 = "") const {
    return {std::move(v4), aId_, std::move(v6), aaaaId_, "2026-01-01 00:00:00", {}};
  }
  state::Database state() const {
    state::Database db;
    const auto r = fields::decodeStrict(dir_.read("database.json"), db);
    EXPECT_TRUE(r) << *r.error << "\n" << dir_.read("database.json");
    return db;
  }
  // The origin of the IPv4 lookup, as the lookup's failure lines name it.
  std::string lookupOrigin(const char* path = "/v4") const {
    std::string url = lookup_.url(path);
    return url.substr(0, url.find('/', url.find("://") + 3));
  }
  std::string value(const std::string& id) const { return dns_.record(id).value().Value; }
  // Sets a record's value at the service, as a person at its console would.
  void setValue(const std::string& id, const std::string& v) {
    ASSERT_TRUE(dns_.editRecord(id, [&](ZoneRecord& r) { r.Value = v; }));
  }

  RunOptions options(std::map<std::string, std::optional<std::string>> env = {}) const {
    RunOptions o;
    o.env = {{"TEMP", std::nullopt}, {"TMP", std::nullopt}, {"DNS_ENDPOINT", dnsServer_->url()},
             {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
             {"https_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}, {"no_proxy", std::nullopt}};
    for (auto& [k, v] : env) o.env[k] = v;
    return o;
  }

  RunResult run(std::map<std::string, std::optional<std::string>> env = {},
                std::chrono::seconds timeout = std::chrono::seconds(60)) {
    RunOptions o = options(std::move(env));
    o.timeout = timeout;
    return runChecked(o);
  }

  // A run that must end by itself and give no secret away.
  RunResult runChecked(const RunOptions& o) {
    RunResult r = runProgram(exe_, o);
    EXPECT_FALSE(r.timedOut);
    expectNoSecrets(r);
    return r;
  }

  // Whatever happens, nothing the program prints gives the key away.
  static void expectNoSecrets(const RunResult& r) {
    for (const std::string* text : {&r.out, &r.err}) {
      EXPECT_EQ(text->find(kSecret), std::string::npos) << *text;
      EXPECT_EQ(text->find("Signature="), std::string::npos) << *text;
      EXPECT_EQ(text->find("AccessKeyId="), std::string::npos) << *text;
    }
  }

  TempDir dir_;
  std::string exe_;
  DnsStandin dns_;
  std::string aId_, aaaaId_;
  std::unique_ptr<LoopbackServer> dnsServer_;
  // /v4 and /v6 with the current addresses, on 127.0.0.1 and ::1.
  LookupStandin lookup_{"203.0.113.7", "2001:db8::7"};
};

}  // namespace ddns::test
