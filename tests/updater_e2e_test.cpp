// The real program against loopback stand-ins for the address-lookup service
// and the DNS API: passes, lookups, record ids, updates, the state file.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include "state/state_file.h"
#include "support/test_ca.h"
#include "support/updater_env.h"

namespace ddns::test {
namespace {

using state::Database;

// "YYYY-MM-DD HH:MM:SS :  " at the start of a line.
const std::regex kUpdateFailure(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d :  )");

TEST_F(UpdaterTest, RoadOfOneAddressChange) {
  writeConfig(baseConfig());
  writeState(knownIds());
  const auto r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(value(aId_), "203.0.113.7");
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
  // Both ids were stored: the one request before the update confirms the record.
  ASSERT_EQ(dns_.count("DescribeDomainRecords"), 1);
  ASSERT_EQ(dns_.count("UpdateDomainRecord"), 1);
  const auto confirm = dns_.requests().front();
  EXPECT_EQ(confirm.action, "DescribeDomainRecords");
  EXPECT_EQ(confirm.param("RRKeyWord"), "home");
  EXPECT_EQ(confirm.param("TypeKeyWord"), "A");
  const auto update = dns_.requests().back();
  EXPECT_EQ(update.param("RecordId"), aId_);
  EXPECT_EQ(update.param("RR"), "home");
  EXPECT_EQ(update.param("Type"), "A");
  EXPECT_EQ(update.param("Value"), "203.0.113.7");
  // The record's TTL and line as the confirmation listed them, which the service would
  // otherwise set back to its defaults.
  EXPECT_EQ(update.param("TTL"), "600");
  EXPECT_EQ(update.param("Line"), "default");
  EXPECT_FALSE(update.hasParam("Priority"));
  const Database db = state();
  EXPECT_EQ(db.Ipv4, "203.0.113.7");
  EXPECT_EQ(db.Ipv4RecordId, aId_);
  EXPECT_TRUE(std::regex_match(db.LastTime, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << db.LastTime;
}

TEST_F(UpdaterTest, BothFamilies) {
  auto config = baseConfig();
  config["ipv6"] = 1;
  writeConfig(config);
  writeState(knownIds("198.51.100.1", "2001:db8::1"));
  const auto r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(value(aId_), "203.0.113.7");
  EXPECT_EQ(value(aaaaId_), "2001:db8::7");
  EXPECT_EQ(state().Ipv6, "2001:db8::7");
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

TEST_F(UpdaterTest, MissingIdsOfEnabledFamiliesOnlyAndTheSetUpConfirmsTheFirstPass) {
  struct Case {
    const char* name;
    int ipv4, ipv6, loop;
    Database before;
    std::vector<std::string> args;
    std::vector<std::string> requests;  // action and type, in order
    std::string idA, idAaaa;            // after the run ("=A", "=AAAA": the fixture's)
  } cases[] = {
      // The IPv4-only host without an AAAA id, its address unchanged: no request at all.
      {"nothing changed", 1, 0, 1, {"203.0.113.7", "=A", "", "", "", {}}, {}, {}, "=A", ""},
      {"A id missing", 1, 0, 1, {}, {}, {"DescribeDomainRecords A", "UpdateDomainRecord A"}, "=A", ""},
      // A stored id of a family that is off stays as it is, however wrong.
      {"AAAA only, a stale A id kept", 0, 1, 1, {"", "stale", "", "", "", {}}, {},
       {"DescribeDomainRecords AAAA", "UpdateDomainRecord AAAA"}, "stale", "=AAAA"},
      // Later passes confirm as before.
      {"--verify, two passes", 1, 0, 2, {"203.0.113.7", "", "", "", "", {}}, {"--verify"},
       {"DescribeDomainRecords A", "UpdateDomainRecord A", "DescribeDomainRecords A"}, "=A", ""},
  };
  const auto id = [this](const std::string& text) {
    return text == "=A" ? aId_ : text == "=AAAA" ? aaaaId_ : text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(dns_.editRecord(aId_, [](ZoneRecord& r) { r.Value = "198.51.100.1"; }));
    ASSERT_TRUE(dns_.editRecord(aaaaId_, [](ZoneRecord& r) { r.Value = "2001:db8::1"; }));
    auto config = baseConfig();
    config["ipv4"] = c.ipv4;
    config["ipv6"] = c.ipv6;
    config["loop"] = c.loop;
    writeConfig(config);
    Database before = c.before;
    before.Ipv4RecordId = id(before.Ipv4RecordId);
    writeState(before);
    const std::size_t seen = dns_.requests().size();
    RunOptions o = options();
    o.args = c.args;
    const auto r = runChecked(o);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> requests;
    const auto all = dns_.requests();
    for (std::size_t i = seen; i < all.size(); ++i) {
      const auto& q = all[i];
      requests.push_back(q.action + " " + (q.hasParam("TypeKeyWord") ? q.param("TypeKeyWord") : q.param("Type")));
    }
    EXPECT_EQ(requests, c.requests);
    const Database after = state();
    EXPECT_EQ(after.Ipv4RecordId, id(c.idA));
    EXPECT_EQ(after.Ipv6RecordId, id(c.idAaaa));
  }
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

TEST_F(UpdaterTest, SetUpLooksUpTheHostsRecordByName) {
  writeConfig(baseConfig());
  dir_.write("database.json", "{}");
  const auto r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
  const auto describe = dns_.requests().front();
  EXPECT_EQ(describe.param("DomainName"), "example.com");
  EXPECT_EQ(describe.param("RRKeyWord"), "home");
  EXPECT_EQ(describe.param("TypeKeyWord"), "A");
  EXPECT_EQ(describe.param("PageNumber"), "1");
  EXPECT_EQ(describe.param("PageSize"), "500");  // the service's largest page
  EXPECT_FALSE(describe.hasParam("ValueKeyWord"));
}

TEST_F(UpdaterTest, NoMatchingRecordGivesAnEmptyIdAndNoLine) {
  auto config = baseConfig();
  config["key"] = "nothing-here";
  config["ipv6"] = 1;
  writeConfig(config);
  writeState({"203.0.113.7", "", "2001:db8::7", "", "", {}});  // the lookups' addresses: no update is due
  const auto r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dns_.count("DescribeDomainRecords"), 2);
  const Database db = state();
  EXPECT_EQ(db.Ipv4RecordId, "");
  EXPECT_EQ(db.Ipv6RecordId, "");
}

TEST_F(UpdaterTest, TwoOwnRecordsTakeTheFirstListed) {
  // "home2" is listed first but is another host; of the two "home" A records
  // (letter case aside) the one listed first is taken.
  dns_.addRecord({.DomainName = "example.com", .RR = "home2", .Type = "A", .Value = "198.51.100.2"});
  const std::string first =
      dns_.addRecord({.DomainName = "example.com", .RR = "Home", .Type = "A", .Value = "198.51.100.3"});
  ZoneRecord later = dns_.record(aId_).value();
  ASSERT_TRUE(dns_.removeRecord(aId_));
  dns_.addRecord(later);
  writeConfig(baseConfig());
  dir_.write("database.json", "{}");
  run();
  EXPECT_EQ(state().Ipv4RecordId, first);
}

TEST_F(UpdaterTest, EmptyAccessKeyIdPrintsAndSendsNothing) {
  auto config = baseConfig();
  config["appid"] = "";
  config["ipv6"] = 1;
  writeConfig(config);
  dir_.write("database.json", "{}");
  const auto r = run();
  EXPECT_EQ(r.status, 3);
  // One line per family: the id's lookup at the start stands for the confirmation
  // before the update, and no update is made without it.
  const std::string line = "getRecordId() : Aliyun error. AccessKeyId cannot be empty!\n";
  EXPECT_EQ(r.out, line + line);
  EXPECT_EQ(dns_.count("*"), 0);
  EXPECT_EQ(state().Ipv4, "");  // the update failed: the address is not taken for published
}

TEST_F(UpdaterTest, NullConfigSwitchesNoFamilyOnAndIsAFault) {
  // Both families off: the run (and the check) ends before its first pass, nothing sent or written.
  dir_.write("config.json", "null");
  dir_.write("database.json", "{}");
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--check"}}) {
    RunOptions o = options();
    o.args = args;
    const auto r = runChecked(o);
    EXPECT_EQ(r.out, "config.json: no address family is switched on (\"ipv4\" and \"ipv6\" are not 1)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 2);
  }
  EXPECT_EQ(dir_.read("database.json"), "{}");
  EXPECT_EQ(dns_.count("*"), 0);
  EXPECT_EQ(lookup_.count(), 0);
}

TEST_F(UpdaterTest, RejectedUpdatePrintsTheStatusAndIsSentAgainNextPass) {
  auto config = baseConfig();
  config["loop"] = 2;
  writeConfig(config);
  writeState(knownIds());
  HttpReply rejected;
  rejected.status = 400;
  rejected.headers = {{"Content-Type", "application/json"}};
  rejected.body = R"({"RequestId":"R-1","HostId":"dns.test","Code":"Forbidden","Message":"not now"})";
  dns_.misbehave("UpdateDomainRecord", rejected, 1);
  const auto r = run();
  EXPECT_TRUE(std::regex_search(r.out, kUpdateFailure)) << r.out;
  EXPECT_NE(r.out.find(" :  Aliyun API Error: RequestId: R-1 Status Code: 400 Code: Forbidden Message: not now\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  EXPECT_EQ(dns_.count("UpdateDomainRecord"), 2);  // sent again by the second pass
  EXPECT_EQ(value(aId_), "203.0.113.7");
  EXPECT_EQ(state().Ipv4, "203.0.113.7");
}

// A server error with a body that is no error record: one diagnostic line, the
// update failure with empty texts, and the old address kept where it was.
TEST_F(UpdaterTest, ServerErrorsOfTheUpdateKeepTheOldAddress) {
  const struct {
    int status;
    const char* body;
  } cases[] = {{503, "<html>unavailable</html>"}, {502, "<html><body>Bad Gateway</body></html>"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    writeConfig(baseConfig());
    writeState(knownIds());
    HttpReply down;
    down.status = c.status;
    down.body = c.body;
    dns_.clearMisbehaviour();
    dns_.misbehave("UpdateDomainRecord", down);
    const auto r = run();
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Failed in [^:]+: .+\n$)")))
        << r.err;
    EXPECT_TRUE(r.out.ends_with(" :  Aliyun API Error: RequestId:  Status Code: " + std::to_string(c.status) +
                                " Code:  Message: \n"))
        << r.out;
    EXPECT_EQ(state().Ipv4, "198.51.100.1");
    EXPECT_EQ(value(aId_), "198.51.100.1");
  }
}

TEST_F(UpdaterTest, RecordThatHoldsTheAddressCountsAsPublished) {
  lookup_.setAddresses("198.51.100.1");  // what the record already holds
  writeConfig(baseConfig());
  writeState(knownIds("203.0.113.99"));
  auto r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dns_.count("UpdateDomainRecord"), 0);  // seen in the confirming answer
  EXPECT_EQ(state().Ipv4, "198.51.100.1");

  // A listing that is behind: the update goes out, and the service's refusal of
  // the value the record already holds counts as published too.
  dns_.editAnswers("DescribeDomainRecords", [](nlohmann::ordered_json& j) {
    for (auto& record : j["DomainRecords"]["Record"]) record["Value"] = "192.0.2.1";
  });
  writeState(knownIds("203.0.113.99"));
  r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(dns_.count("UpdateDomainRecord"), 1);
  EXPECT_EQ(dns_.requests().back().code, "DomainRecordDuplicate");
  EXPECT_EQ(state().Ipv4, "198.51.100.1");
}

TEST_F(UpdaterTest, AnswersThatDoNotDecodeAreClientFailures) {
  struct Case {
    std::string body;
  } cases[] = {{""}, {"{\"RequestId\": \"x\", \"DomainRecords\": {\"Record\": [{\"TTL\": 600.5}]}}"},
               {"{\"DomainRecords\": {\"Record\": [{\"TTL\": 3000000000}]}}"},
               {"{\"DomainRecords\": {\"Record\": [{\"TTL\": \"600\"}]}}"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    HttpReply reply;
    reply.body = c.body;
    dns_.clearMisbehaviour();
    dns_.misbehave("DescribeDomainRecords", reply);
    writeConfig(baseConfig());
    dir_.write("database.json", "{}");
    const auto r = run();
    const std::string line = "getRecordId() : Aliyun error. Aliyun API Error: RequestId:  Status Code: -1 "
                             "Code: TessaroClientFailure Message: ";
    ASSERT_TRUE(r.out.starts_with(line)) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(state().Ipv4RecordId, "");
  }
}

TEST_F(UpdaterTest, HttpTimeoutBoundsAStalledApi) {
  writeConfig(baseConfig());
  writeState(knownIds());
  HttpReply stall;
  stall.stall = true;
  dns_.misbehave("UpdateDomainRecord", stall);
  const auto r = run({{"HttpTimeout", "1"}}, std::chrono::seconds(30));
  EXPECT_LT(r.elapsed, std::chrono::seconds(10));
  EXPECT_NE(r.out.find("Code: TessaroClientFailure"), std::string::npos) << r.out;
  EXPECT_EQ(state().Ipv4, "198.51.100.1");
}

TEST_F(UpdaterTest, ConnectionsAreReusedAcrossPasses) {
  // Twenty passes, a new address each: one connection to each service.
  auto config = baseConfig();
  config["loop"] = 20;
  writeConfig(config);
  writeState(knownIds());
  for (int i = 0; i < 20; ++i) {
    HttpReply reply;
    reply.body = "203.0.113." + std::to_string(10 + i);
    lookup_.queue(reply);
  }
  const auto r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dns_.count("UpdateDomainRecord"), 20);
  EXPECT_EQ(value(aId_), "203.0.113.29");
  EXPECT_EQ(dnsServer_->connectionsAccepted(), 1);
  EXPECT_EQ(lookup_.connections(), 1);
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

// The DNS API and the lookup are each verified against the roots SSL_CERT_FILE names.
TEST_F(UpdaterTest, HttpsPeersAreVerifiedAgainstTheRootsOfSslCertFile) {
  std::string error;
  auto ca = TestCa::create(&error);
  ASSERT_TRUE(ca) << error;
  LoopbackServer tlsDns([this](const HttpRequest& r) { return dns_.handle(r); }, false, ca->serverFiles());
  LoopbackServer tlsLookup([this](const HttpRequest& r) { return lookup_.handle(r); }, false, ca->serverFiles());
  struct Case {
    const char* what;
    bool httpsDns, httpsLookup;
    const char* untrustedOut;  // what the untrusted run prints, in part
  } cases[] = {
      {"DNS API over https", true, false, "Code: TessaroClientFailure"},
      {"lookup over https", false, true, "IPv4 lookup failed: https://localhost:"},  // and nothing is sent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = baseConfig();
    if (c.httpsLookup) config["ipv4host"] = "https://localhost:" + std::to_string(tlsLookup.port()) + "/v4";
    writeConfig(config);
    writeState(knownIds());
    setValue(aId_, "198.51.100.1");
    std::map<std::string, std::optional<std::string>> env;
    if (c.httpsDns) env["DNS_ENDPOINT"] = "https://localhost:" + std::to_string(tlsDns.port());

    env["SSL_CERT_FILE"] = "/nonexistent/ca.pem";
    auto r = run(env);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find(c.untrustedOut), std::string::npos) << r.out;
    EXPECT_EQ(value(aId_), "198.51.100.1");

    writeState(knownIds());
    env["SSL_CERT_FILE"] = ca->caFile();
    r = run(env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(value(aId_), "203.0.113.7");
    EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
  }
}

// The program's own TLS start-up against servers pinned to one version and one suite
// each, trusting the test CA through a hashed directory (no bundle read).
TEST_F(UpdaterTest, HttpsOverTls12And13WithTheUsualSuites) {
  std::string error;
  auto ca = TestCa::create(&error);
  ASSERT_TRUE(ca) << error;
  struct Case {
    int version;
    const char* suite;
    const char* versionName;
  } cases[] = {
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", "TLSv1.2"},
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES256-GCM-SHA384", "TLSv1.2"},
      {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", "TLSv1.2"},
      {TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", "TLSv1.3"},
      {TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384", "TLSv1.3"},
      {TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256", "TLSv1.3"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suite);
    TlsFiles pinned = ca->serverFiles();
    pinned.minVersion = pinned.maxVersion = c.version;
    (c.version == TLS1_3_VERSION ? pinned.cipherSuites : pinned.cipherList) = c.suite;
    LoopbackServer tls([this](const HttpRequest& r) { return dns_.handle(r); }, false, pinned);
    const std::string address = "203.0.113." + std::to_string(100 + ++n);
    lookup_.setAddresses(address);
    writeConfig(baseConfig());
    writeState(knownIds());
    const auto r = run({{"DNS_ENDPOINT", "https://localhost:" + std::to_string(tls.port())},
                        {"SSL_CERT_DIR", ca->caDir()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(value(aId_), address);
    const auto requests = tls.requests();  // the confirming search and the update
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
      EXPECT_EQ(request.tlsVersion, c.versionName);
      EXPECT_EQ(request.tlsCipher, c.suite);
    }
  }
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

// --- the passes themselves ----------------------------------------------------

TEST_F(UpdaterTest, NumberOfPasses) {
  for (const auto& [loop, passes] : std::vector<std::pair<int, int>>{{0, 1}, {-1, 1}, {3, 3}}) {
    SCOPED_TRACE(loop);
    const int before = lookup_.count();
    auto config = baseConfig();
    config["loop"] = loop;
    writeConfig(config);
    writeState(knownIds());
    run();
    EXPECT_EQ(lookup_.count() - before, passes);
  }
}

TEST_F(UpdaterTest, PauseFollowsEveryPassIncludingTheLast) {
  auto config = baseConfig();
  config["loop"] = 2;
  config["sleep"] = 2;
  writeConfig(config);
  writeState(knownIds());
  const auto r = run();
  EXPECT_GE(r.elapsed, std::chrono::milliseconds(4000));
  EXPECT_LT(r.elapsed, std::chrono::milliseconds(9000));

  config["sleep"] = 0;
  writeConfig(config);
  EXPECT_LT(run().elapsed, std::chrono::milliseconds(2000));
}

TEST_F(UpdaterTest, NegativeSleepPausesSixtySeconds) {
  auto config = baseConfig();
  config["sleep"] = -5;
  writeConfig(config);
  writeState(knownIds());
  RunOptions o = options();
  o.timeout = std::chrono::seconds(3);  // still pausing when the time-out ends it
  const auto r = runProgram(exe_, o);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(state().Ipv4, "203.0.113.7");  // the pass itself was done
}

TEST_F(UpdaterTest, SwitchesOtherThanOneLeaveAFamilyAlone) {
  auto config = baseConfig();
  config["ipv4"] = 2;
  config["ipv6"] = -1;
  writeConfig(config);
  const std::string before = databaseJsonText(knownIds());
  dir_.write("database.json", before);
  run();
  EXPECT_EQ(lookup_.count(), 0);
  EXPECT_EQ(dir_.read("database.json"), before);  // nothing changed: nothing written
}

TEST_F(UpdaterTest, UnchangedAddressWritesOnlyWithLogTime) {
  lookup_.setAddresses("198.51.100.1");
  auto config = baseConfig();
  writeConfig(config);
  const std::string before = databaseJsonText(knownIds());
  dir_.write("database.json", before);
  run();
  EXPECT_EQ(dns_.count("*"), 0);
  EXPECT_EQ(dir_.read("database.json"), before);

  config["logtime"] = 1;
  writeConfig(config);
  run();
  EXPECT_NE(dir_.read("database.json"), before);
  EXPECT_NE(state().LastTime, "2026-01-01 00:00:00");
  EXPECT_EQ(dns_.count("*"), 0);
}

TEST_F(UpdaterTest, FailedLookupStoresTheEmptyTextAndWrites) {
  HttpReply dropped;
  dropped.drop = true;
  lookup_.queue(dropped);
  writeConfig(baseConfig());
  writeState(knownIds());
  const auto r = run();
  EXPECT_EQ(r.out, "IPv4 lookup failed: " + lookupOrigin() + ": Empty reply from server\n");
  EXPECT_EQ(dns_.count("*"), 0);  // an empty address is never sent
  EXPECT_EQ(state().Ipv4, "");
}

}  // namespace
}  // namespace ddns::test
