// The real program keeping several names (`hosts`) against the loopback stand-ins:
// the requests of each name, in its zone; the lines of each name, prefixed by it;
// every name's entry in the state; a failed name tried again and the others left
// alone; a throttling answer that ends the pass's requests; one connection for the
// run; the faults of `hosts`, which end the run before anything is sent.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/output_lines.h"
#include "support/test_ca.h"
#include "support/updater_env.h"

namespace ddns::state {
// A state entry as a failed comparison shows it.
void PrintTo(const HostState& h, std::ostream* out) {
  *out << "{" << h.Domain << ", " << h.Key << ", " << h.Ipv4 << ", " << h.Ipv4RecordId << ", " << h.Ipv6 << ", "
       << h.Ipv6RecordId << "}";
}
}  // namespace ddns::state

namespace ddns::test {
namespace {

using state::Database;
using state::HostState;

class Hosts : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    vpnA_ = dns_.addRecord({.DomainName = "example.com", .RR = "vpn", .Type = "A", .Value = "198.51.100.2"});
    orgA_ = dns_.addRecord({.DomainName = "example.org", .RR = "@", .Type = "A", .Value = "198.51.100.3"});
    orgAaaa_ = dns_.addRecord({.DomainName = "example.org", .RR = "@", .Type = "AAAA", .Value = "2001:db8::3"});
    labels_ = {{aId_, "homeA"}, {aaaaId_, "homeAAAA"}, {vpnA_, "vpnA"}, {orgA_, "orgA"}, {orgAaaa_, "orgAAAA"}};
  }

  // home.example.com and vpn.example.com with both families, example.org with IPv4 only.
  nlohmann::json threeNames() const {
    auto config = baseConfig();
    config["ipv6"] = 1;
    config["hosts"] = nlohmann::json::array(
        {{{"key", "vpn"}}, {{"key", "@"}, {"domain", "example.org"}, {"ipv6", 0}}});
    return config;
  }

  // The requests from the `seen`-th on: "describe ZONE RR TYPE" or "update RECORD RR TYPE
  // VALUE", the fixture's record ids by their labels; a throttled one ends in "throttled".
  std::vector<std::string> requestsSince(std::size_t seen) {
    std::vector<std::string> out;
    const auto all = dns_.requests();
    for (std::size_t i = seen; i < all.size(); ++i) {
      const StandinRequest& q = all[i];
      std::string line;
      if (q.action == "DescribeDomainRecords") {
        line = "describe " + q.param("DomainName") + " " + q.param("RRKeyWord") + " " + q.param("TypeKeyWord");
      } else {
        const auto label = labels_.find(q.param("RecordId"));
        line = "update " + (label == labels_.end() ? q.param("RecordId") : label->second) + " " + q.param("RR") +
               " " + q.param("Type") + " " + q.param("Value");
      }
      if (q.throttled) line += " throttled";
      out.push_back(line);
    }
    return out;
  }

  // The lines printed, with the time of an update's failure and the request ids
  // of the service's answers left out.
  static std::vector<std::string> normalised(const std::string& out) {
    static const std::regex kTime(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d :  )");
    static const std::regex kRequestId("RequestId: [0-9A-F-]+ ");
    std::vector<std::string> result;
    for (const std::string& line : lines(out)) {
      result.push_back(std::regex_replace(std::regex_replace(line, kTime, "TIME :  "), kRequestId, "RequestId: R "));
    }
    return result;
  }

  std::string vpnA_, orgA_, orgAaaa_;
  std::map<std::string, std::string> labels_;
};

const std::string kLocked =
    "Aliyun API Error: RequestId: R Status Code: 400 Code: DomainRecordLocked Message: The DNS record is locked.";

TEST_F(Hosts, ThreeNamesInTwoZonesEachWithItsRequestsLinesAndState) {
  ASSERT_TRUE(dns_.editRecord(orgA_, [](ZoneRecord& r) { r.Locked = true; }));  // its update is refused
  auto config = threeNames();
  config["loop"] = 2;
  writeConfig(config);
  // No record id yet; example.org's address last published kept from before.
  Database before;
  before.Hosts = {{"example.org", "@", "192.0.2.50", "", "", ""}};
  writeState(before);
  auto r = run();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "");
  // vpn.example.com has no AAAA record; example.org's update is refused, and so tried
  // again by the second pass, which leaves the names that are done alone.
  EXPECT_EQ(normalised(r.out), (std::vector<std::string>{
                                   "vpn.example.com: no AAAA record vpn.example.com",
                                   "example.org: TIME :  " + kLocked,
                                   "vpn.example.com: no AAAA record vpn.example.com",
                                   "example.org: TIME :  " + kLocked,
                               }));
  EXPECT_EQ(requestsSince(0), (std::vector<std::string>{
                                  // the set-up: each enabled family's record id, in its zone
                                  "describe example.com home A",
                                  "describe example.com home AAAA",
                                  "describe example.com vpn A",
                                  "describe example.com vpn AAAA",
                                  "describe example.org @ A",
                                  // the first pass, confirmed by the set-up's answers
                                  "update homeA home A 203.0.113.7",
                                  "update homeAAAA home AAAA 2001:db8::7",
                                  "update vpnA vpn A 203.0.113.7",
                                  "update orgA @ A 203.0.113.7",
                                  // the second pass: the two names not published
                                  "describe example.com vpn AAAA",
                                  "describe example.org @ A",
                                  "update orgA @ A 203.0.113.7",
                              }));
  EXPECT_EQ(value(aId_), "203.0.113.7");
  EXPECT_EQ(value(aaaaId_), "2001:db8::7");
  EXPECT_EQ(value(vpnA_), "203.0.113.7");
  EXPECT_EQ(value(orgA_), "198.51.100.3");
  EXPECT_EQ(value(orgAaaa_), "2001:db8::3");  // IPv6 is off for example.org
  Database db = state();
  // The top-level name in the members of today's state, the others under "hosts".
  EXPECT_EQ(db.Ipv4, "203.0.113.7");
  EXPECT_EQ(db.Ipv4RecordId, aId_);
  EXPECT_EQ(db.Ipv6, "2001:db8::7");
  EXPECT_EQ(db.Ipv6RecordId, aaaaId_);
  EXPECT_EQ(db.Hosts, (std::vector<HostState>{{"example.com", "vpn", "203.0.113.7", vpnA_, "", ""},
                                              {"example.org", "@", "192.0.2.50", orgA_, "", ""}}));

  // The next run, with the record unlocked and vpn's AAAA made: only the two names
  // that were not published send anything.
  ASSERT_TRUE(dns_.editRecord(orgA_, [](ZoneRecord& r) { r.Locked = false; }));
  const std::string vpnAaaa =
      dns_.addRecord({.DomainName = "example.com", .RR = "vpn", .Type = "AAAA", .Value = "2001:db8::2"});
  labels_[vpnAaaa] = "vpnAAAA";
  config["loop"] = 1;
  writeConfig(config);
  const std::size_t seen = dns_.requests().size();
  r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(requestsSince(seen), (std::vector<std::string>{
                                     "describe example.com vpn AAAA",  // its id, at the start
                                     "update vpnAAAA vpn AAAA 2001:db8::7",
                                     "describe example.org @ A",
                                     "update orgA @ A 203.0.113.7",
                                 }));
  db = state();
  EXPECT_EQ(db.Hosts, (std::vector<HostState>{{"example.com", "vpn", "203.0.113.7", vpnA_, "2001:db8::7", vpnAaaa},
                                              {"example.org", "@", "203.0.113.7", orgA_, "", ""}}));
  EXPECT_EQ(value(orgA_), "203.0.113.7");
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

TEST_F(Hosts, OneConnectionForTheRunOverTlsAndVerboseLinesNameEachName) {
  std::string error;
  auto ca = TestCa::create(&error);
  ASSERT_TRUE(ca) << error;
  LoopbackServer tls([this](const HttpRequest& q) { return dns_.handle(q); }, false, ca->serverFiles());
  const std::string vpnAaaa =
      dns_.addRecord({.DomainName = "example.com", .RR = "vpn", .Type = "AAAA", .Value = "2001:db8::2"});
  writeConfig(threeNames());
  dir_.write("database.json", "{}");
  RunOptions o = options({{"DNS_ENDPOINT", "https://localhost:" + std::to_string(tls.port())},
                          {"SSL_CERT_FILE", ca->caFile()}});
  o.args = {"--verbose"};
  const auto r = runChecked(o);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(tls.requests().size(), 10u);  // five ids, five updates
  EXPECT_EQ(tls.connectionsAccepted(), 1);  // one TLS handshake, whatever the names and zones
  std::vector<std::string> requestLines;
  for (const std::string& line : unstamped(r.err)) {
    if (line.starts_with("request ")) requestLines.push_back(line);
  }
  EXPECT_EQ(requestLines, (std::vector<std::string>{
                              "request DescribeDomainRecords home.example.com A",
                              "request DescribeDomainRecords home.example.com AAAA",
                              "request DescribeDomainRecords vpn.example.com A",
                              "request DescribeDomainRecords vpn.example.com AAAA",
                              "request DescribeDomainRecords example.org A",
                              "request UpdateDomainRecord home.example.com A 203.0.113.7 (record " + aId_ + ")",
                              "request UpdateDomainRecord home.example.com AAAA 2001:db8::7 (record " + aaaaId_ + ")",
                              "request UpdateDomainRecord vpn.example.com A 203.0.113.7 (record " + vpnA_ + ")",
                              "request UpdateDomainRecord vpn.example.com AAAA 2001:db8::7 (record " + vpnAaaa + ")",
                              "request UpdateDomainRecord example.org A 203.0.113.7 (record " + orgA_ + ")",
                          }));
  // Each family looked up once per pass, whatever the number of names.
  EXPECT_EQ(lookup_.count(), 2);
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

TEST_F(Hosts, ThrottlingEndsThePassesRequestsAndTheNextPassTakesTheRest) {
  const std::string kThrottled = "Aliyun API Error: RequestId: R Status Code: 400 Code: Throttling.User Message: "
                                 "Request was denied due to user flow control.";
  auto config = threeNames();
  config["ipv6"] = 0;
  config["loop"] = 2;
  writeConfig(config);
  Database before = knownIds();
  before.Hosts = {{"example.com", "vpn", "198.51.100.2", vpnA_, "", ""},
                  {"example.org", "@", "198.51.100.3", orgA_, "", ""}};
  writeState(before);
  // The third request of the run is throttled: vpn's confirmation.
  dns_.editAnswers("*", [](nlohmann::ordered_json&) {}, 2);
  dns_.throttle("*", 1);
  auto r = run();
  EXPECT_EQ(r.status, 0);  // the second pass published every name
  EXPECT_EQ(normalised(r.out), (std::vector<std::string>{
                                   "vpn.example.com: getRecordId() : Aliyun error. " + kThrottled,
                                   "API throttled (Throttling.User): 2 names not yet checked this pass",
                               }));
  EXPECT_EQ(requestsSince(0), (std::vector<std::string>{
                                  "describe example.com home A",
                                  "update homeA home A 203.0.113.7",
                                  "describe example.com vpn A throttled",
                                  // the second pass: the two names left
                                  "describe example.com vpn A",
                                  "update vpnA vpn A 203.0.113.7",
                                  "describe example.org @ A",
                                  "update orgA @ A 203.0.113.7",
                              }));
  EXPECT_EQ(state().Hosts, (std::vector<HostState>{{"example.com", "vpn", "203.0.113.7", vpnA_, "", ""},
                                                   {"example.org", "@", "203.0.113.7", orgA_, "", ""}}));

  // During the set-up, a 429 with no error record, on the journal's stream: the
  // second look-up is throttled, and the first pass sends nothing, not even the update
  // the set-up's first answer confirmed. The names left keep their state.
  setValue(aId_, "198.51.100.1");
  setValue(vpnA_, "198.51.100.2");
  setValue(orgA_, "198.51.100.3");
  config["loop"] = 1;
  writeConfig(config);
  dir_.write("database.json", "{}");
  dns_.editAnswers("*", [](nlohmann::ordered_json&) {}, 1);
  dns_.throttle("*", 1, "");
  std::size_t seen = dns_.requests().size();
  RunOptions o = options();
  o.wrapper = journalStreamWrapper();
  r = runChecked(o);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "<3>vpn.example.com: getRecordId() : Aliyun error. Aliyun API Error: RequestId:  Status Code: "
                   "429 Code:  Message: \n"
                   "<4>API throttled (status 429): 3 names not yet checked this pass\n");
  EXPECT_EQ(requestsSince(seen), (std::vector<std::string>{
                                     "describe example.com home A",
                                     "describe example.com vpn A throttled",
                                 }));
  Database db = state();
  EXPECT_EQ(db.Ipv4, "");
  EXPECT_EQ(db.Ipv4RecordId, aId_);  // what the set-up found is kept
  EXPECT_EQ(db.Hosts, (std::vector<HostState>{{"example.com", "vpn", "", "", "", ""},
                                              {"example.org", "@", "", "", "", ""}}));

  // The next run looks up the ids still missing and publishes every name.
  seen = dns_.requests().size();
  r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(requestsSince(seen), (std::vector<std::string>{
                                     "describe example.com vpn A",
                                     "describe example.org @ A",
                                     "describe example.com home A",
                                     "update homeA home A 203.0.113.7",
                                     "update vpnA vpn A 203.0.113.7",
                                     "update orgA @ A 203.0.113.7",
                                 }));
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

TEST_F(Hosts, NamesGoneFromTheConfigurationLeaveTheState) {
  const std::string vpnAaaa =
      dns_.addRecord({.DomainName = "example.com", .RR = "vpn", .Type = "AAAA", .Value = "2001:db8::2"});
  auto config = threeNames();
  writeConfig(config);
  dir_.write("database.json", "{}");
  ASSERT_EQ(run().status, 0);
  const HostState vpn{"example.com", "vpn", "203.0.113.7", vpnA_, "2001:db8::7", vpnAaaa};
  const HostState org{"example.org", "@", "203.0.113.7", orgA_, "", ""};
  ASSERT_EQ(state().Hosts, (std::vector<HostState>{vpn, org}));

  struct Case {
    const char* name;
    nlohmann::json key, hosts;  // null: left out
    std::vector<HostState> after;
  } cases[] = {
      // Matched letter case aside, the entry takes the zone's spelling as configured now.
      {"vpn dropped", "home", nlohmann::json::array({{{"key", "@"}, {"domain", "EXAMPLE.org"}, {"ipv6", 0}}}),
       {{"EXAMPLE.org", "@", "203.0.113.7", orgA_, "", ""}}},
      // Without a top-level key there is no top-level name: its members stay as they were.
      {"no top-level name", "", nlohmann::json::array({{{"key", "@"}, {"domain", "example.org"}, {"ipv6", 0}}}),
       {org}},
      {"hosts gone", "home", nullptr, {}},
  };
  const Database seed = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config["key"] = c.key;
    if (c.hosts.is_null()) config.erase("hosts");
    else config["hosts"] = c.hosts;
    config["logtime"] = 1;  // written though nothing changed
    writeConfig(config);
    const std::size_t seen = dns_.requests().size();
    const auto r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dns_.requests().size(), seen);  // every address is the stored one
    Database expected = seed;
    expected.Hosts = c.after;
    expected.LastTime = state().LastTime;
    EXPECT_EQ(state(), expected);
    if (c.hosts.is_null()) {
      EXPECT_EQ(dir_.read("database.json"), databaseJsonText(expected));  // today's bytes
    }
  }
}

TEST_F(Hosts, FaultsOfHostsEndTheRunAndTheCheckBeforeAnythingIsSent) {
  nlohmann::json many = nlohmann::json::array();
  for (int i = 0; i < 101; ++i) many.push_back({{"key", "h" + std::to_string(i)}});
  const struct {
    nlohmann::json hosts;
    std::string line;
  } cases[] = {
      {many, "config.json: \"hosts\" has 101 entries, at most 100"},
      {nlohmann::json::array({{{"key", "vpn"}}, {{"domain", "example.org"}}}), "config.json: hosts[1] has no \"key\""},
      {nlohmann::json::array({{{"key", "vpn"}}, {{"key", ""}}}), "config.json: hosts[1] has no \"key\""},
      {nlohmann::json::array({{{"key", "vpn"}}, {{"key", "nas"}}, {{"key", "VPN"}, {"domain", "Example.COM"}}}),
       "config.json: hosts[2] is VPN.Example.COM again"},
      {nlohmann::json::array({{{"key", "Home"}}}), "config.json: hosts[0] is Home.example.com again"},
  };
  const std::string stateBefore = databaseJsonText(knownIds());
  for (const auto& c : cases) {
    for (const char* mode : {"", "--check"}) {
      SCOPED_TRACE(c.line + " " + mode);
      auto config = baseConfig();
      config["hosts"] = c.hosts;
      config["ping"] = lookup_.url("/ping");
      writeConfig(config);
      dir_.write("database.json", stateBefore);
      RunOptions o = options();
      if (*mode) o.args = {mode};
      const auto r = runChecked(o);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, c.line + "\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(dns_.count("*"), 0);
      EXPECT_EQ(lookup_.count(), 0);  // no lookup, no heartbeat
      EXPECT_EQ(dir_.read("database.json"), stateBefore);
    }
  }
}

}  // namespace
}  // namespace ddns::test
