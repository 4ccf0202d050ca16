// The real program on a zone that holds other hosts' records too, and with
// lookup services that answer more than a bare address: only the host's own
// record ever changes, only an address of the right family is published, and
// the exit status says whether every enabled family got there.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "support/paths.h"
#include "support/updater_env.h"

namespace ddns::test {
namespace {

using state::Database;

class OwnRecord : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    wwwA_ = dns_.records()[2].RecordId;  // "www" A of the fixture
    wwwAaaa_ = dns_.addRecord({.DomainName = "example.com", .RR = "www", .Type = "AAAA", .Value = "2001:db8::9"});
  }

  nlohmann::json bothFamilies() const {
    auto config = baseConfig();
    config["ipv6"] = 1;
    return config;
  }

  // The zone as it should be once the records `ids` got the two looked-up addresses
  // (and the host record name the update carries).
  std::vector<ZoneRecord> zoneWith(std::vector<ZoneRecord> zone, const std::set<std::string>& ids,
                                   const std::string& rr) const {
    for (auto& r : zone) {
      if (!ids.count(r.RecordId)) continue;
      r.Value = r.Type == "A" ? "203.0.113.7" : "2001:db8::7";
      r.RR = rr;
    }
    return zone;
  }

  std::string wwwA_, wwwAaaa_;
};

TEST_F(OwnRecord, NoRecordButTheHostsOwnEverChanges) {
  struct Case {
    std::string name, key, domain;
    bool storedIdsOfWww;  // database.json holds the ids of "www" (else no ids at all)
    std::string out;      // exact standard output
    int status;
    bool homeUpdated;
  };
  const std::string keyLine = "config.json: \"key\" is empty\n";
  const std::string domainLine = "config.json: \"domain\" is empty\n";
  const std::string noneFound = "no A record ww.example.com\nno AAAA record ww.example.com\n";
  const std::vector<Case> cases = {
      {"a search term that only www matches", "ww", "example.com", true, noneFound, 3, false},
      {"the same with the ids still to look up", "ww", "example.com", false, noneFound, 3, false},
      {"no key, ids of www stored", "", "example.com", true, keyLine + keyLine, 3, false},
      // At the start, once per family: that answer is the first pass's confirmation too.
      {"no key, no ids: at the start only", "", "example.com", false, keyLine + keyLine, 3, false},
      {"no domain", "home", "", false, domainLine + domainLine, 3, false},
      {"the key in other capitals", "HOME", "example.com", true, "", 0, true},
      {"ids of another host stored", "home", "example.com", true, "", 0, true},
      {"ids still to look up", "home", "example.com", false, "", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfig([&] {
      auto config = bothFamilies();
      config["key"] = c.key;
      config["domain"] = c.domain;
      return config;
    }());
    if (c.storedIdsOfWww) writeState({"198.51.100.1", wwwA_, "2001:db8::1", wwwAaaa_, "2026-01-01 00:00:00", {}});
    else dir_.write("database.json", "{}");
    const std::vector<ZoneRecord> before = dns_.records();
    const std::size_t seenBefore = dns_.requests().size();

    const auto r = run();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    const std::set<std::string> own = c.homeUpdated ? std::set<std::string>{aId_, aaaaId_} : std::set<std::string>{};
    EXPECT_EQ(dns_.records(), zoneWith(before, own, c.key));
    const auto requests = dns_.requests();
    for (std::size_t i = seenBefore; i < requests.size(); ++i) {
      if (requests[i].action == "UpdateDomainRecord") {
        EXPECT_TRUE(own.count(requests[i].param("RecordId"))) << requests[i].target;
      }
    }
    if (c.key.empty() || c.domain.empty()) {
      EXPECT_EQ(requests.size(), seenBefore);  // nothing sent
    }
    const Database db = state();
    if (c.homeUpdated) {
      EXPECT_EQ(db.Ipv4RecordId, aId_);  // the confirmed id replaced the stored one
      EXPECT_EQ(db.Ipv6RecordId, aaaaId_);
      EXPECT_EQ(db.Ipv4, "203.0.113.7");
      EXPECT_EQ(db.Ipv6, "2001:db8::7");
    } else {
      EXPECT_NE(db.Ipv4, "203.0.113.7");  // not published, so tried again next time
      EXPECT_NE(db.Ipv6, "2001:db8::7");
    }
    EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();

    // Put the zone back for the next row.
    for (const auto& record : before) dns_.addRecord(record);
  }
}

TEST_F(OwnRecord, RecordOnALaterPageIsFound) {
  // 600 records that the search term "home" matches, listed before the host's own.
  for (int i = 0; i < 600; ++i)
    dns_.addRecord({.DomainName = "example.com", .RR = "home" + std::to_string(i), .Type = "A", .Value = "192.0.2.1"});
  ZoneRecord home = dns_.record(aId_).value();
  ASSERT_TRUE(dns_.removeRecord(aId_));
  dns_.addRecord(home);
  const std::vector<ZoneRecord> before = dns_.records();
  writeConfig(baseConfig());
  dir_.write("database.json", "{}");
  const auto r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dns_.records(), zoneWith(before, {aId_}, "home"));
  std::vector<std::string> pages;
  for (const auto& request : dns_.requests())
    if (request.action == "DescribeDomainRecords" && request.param("TypeKeyWord") == "A")
      pages.push_back(request.param("PageNumber") + "/" + request.param("PageSize"));
  // The id at the start, two pages, which also serve as the confirmation before the update.
  EXPECT_EQ(pages, (std::vector<std::string>{"1/500", "2/500"}));
}

TEST_F(OwnRecord, RecreatedRecordIsHealed) {
  // Deleted and made anew before the run: the confirmation finds the new id.
  ZoneRecord home = dns_.record(aId_).value();
  ASSERT_TRUE(dns_.removeRecord(aId_));
  home.RecordId.clear();
  const std::string newId = dns_.addRecord(home);
  writeConfig(baseConfig());
  writeState(knownIds());
  auto r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(value(newId), "203.0.113.7");
  EXPECT_EQ(state().Ipv4RecordId, newId);

  // Deleted between the confirmation and the update: the service's answer drops
  // the stored id, and the next pass finds the record again.
  HttpReply gone;
  gone.status = 400;
  gone.headers = {{"Content-Type", "application/json"}};
  gone.body = R"({"RequestId":"R-9","HostId":"dns.test","Code":"DomainRecordNotBelongToUser","Message":"gone"})";
  dns_.misbehave("UpdateDomainRecord", gone, 1);
  lookup_.setAddresses("203.0.113.8");
  r = run();
  EXPECT_NE(r.out.find("Code: DomainRecordNotBelongToUser"), std::string::npos) << r.out;
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(state().Ipv4RecordId, "");
  EXPECT_EQ(state().Ipv4, "203.0.113.7");

  auto config = baseConfig();
  config["loop"] = 2;
  writeConfig(config);
  r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(value(newId), "203.0.113.8");
  EXPECT_EQ(state().Ipv4RecordId, newId);
  EXPECT_EQ(state().Ipv4, "203.0.113.8");
}

TEST_F(OwnRecord, LookupAnswersMustBeOneAddressOfTheFamily) {
  struct Case {
    std::string name;
    bool v6;
    int status;
    std::string body;
    std::string published;  // "" : nothing sent
    std::string reason;     // of the failure line when nothing is sent
  };
  const std::string longPage = "<html>" + std::string(100, 'x') + "</html>";
  const std::vector<Case> cases = {
      {"trailing line break", false, 200, "203.0.113.7\n", "203.0.113.7", ""},
      {"blanks around", false, 200, " \t203.0.113.7 \r\n", "203.0.113.7", ""},
      {"IPv6 with a line break", true, 200, "2001:db8::7\r\n", "2001:db8::7", ""},
      {"another 2xx", false, 203, "203.0.113.7", "203.0.113.7", ""},
      {"HTML page with status 200", false, 200, "<html><body>203.0.113.7</body></html>", "",
       "not an IPv4 address: \"<html><body>203.0.113.7</body></html>\""},
      {"a long page, cut", false, 200, longPage, "",
       "not an IPv4 address: \"" + longPage.substr(0, 64) + "...[49 bytes cut]\""},
      {"error page", false, 404, "203.0.113.7", "", "status 404"},
      {"the other family's address", false, 200, "2001:db8::7", "", "not an IPv4 address: \"2001:db8::7\""},
      {"the other family's address", true, 200, "203.0.113.7", "", "not an IPv6 address: \"203.0.113.7\""},
      {"two addresses", false, 200, "203.0.113.7 203.0.113.8", "", "not an IPv4 address: \"203.0.113.7 203.0.113.8\""},
      {"two addresses on two lines", true, 200, "2001:db8::7\n2001:db8::8\n", "",
       "not an IPv6 address: \"2001:db8::7\\x0a2001:db8::8\""},
      {"an address and a NUL", false, 200, std::string("203.0.113.7\0x", 13), "",
       "not an IPv4 address: \"203.0.113.7\\x00x\""},
      {"an address with a port", false, 200, "203.0.113.7:80", "", "not an IPv4 address: \"203.0.113.7:80\""},
      {"blanks only", false, 200, " \n", "", "not an IPv4 address: \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + (c.v6 ? " (IPv6)" : " (IPv4)"));
    const std::string id = c.v6 ? aaaaId_ : aId_;
    const std::string old = c.v6 ? "2001:db8::1" : "198.51.100.1";
    auto config = baseConfig();
    config["ipv4"] = c.v6 ? 0 : 1;
    config["ipv6"] = c.v6 ? 1 : 0;
    writeConfig(config);
    writeState(knownIds("198.51.100.1", "2001:db8::1"));
    dns_.addRecord({.RecordId = id, .DomainName = "example.com", .RR = "home", .Type = c.v6 ? "AAAA" : "A",
                    .Value = old});
    HttpReply reply;
    reply.status = c.status;
    reply.body = c.body;
    lookup_.queue(reply);
    const int updatesBefore = dns_.count("UpdateDomainRecord");

    const auto r = run();
    const Database db = state();
    if (c.published.empty()) {
      EXPECT_EQ(r.out, std::string(c.v6 ? "IPv6" : "IPv4") + " lookup failed: " +
                           lookupOrigin(c.v6 ? "/v6" : "/v4") + ": " + c.reason + "\n");
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(dns_.count("UpdateDomainRecord"), updatesBefore);
      EXPECT_EQ(value(id), old);
      EXPECT_EQ(c.v6 ? db.Ipv6 : db.Ipv4, "");  // a failed lookup stores the empty address
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(value(id), c.published);
      EXPECT_EQ(c.v6 ? db.Ipv6 : db.Ipv4, c.published);
    }
  }
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

TEST_F(OwnRecord, DualStackLookupHostAnswersEachFamilyOverItsOwnConnection) {
  // One host name, "localhost", with a service on 127.0.0.1 and on ::1 at the
  // same port; each answers the address of its own family.
  const auto answer = [](const char* address) {
    return [address](const HttpRequest&) {
      HttpReply reply;
      reply.body = address;
      return reply;
    };
  };
  std::unique_ptr<LoopbackServer> v4, v6;
  for (int attempt = 0; attempt < 20 && !v6; ++attempt) {
    v4 = std::make_unique<LoopbackServer>(answer("203.0.113.7"));
    if (LoopbackServer::portFree(true, v4->port()))
      v6 = std::make_unique<LoopbackServer>(answer("2001:db8::7"), true, std::nullopt, v4->port());
  }
  ASSERT_TRUE(v6) << "no port free on both 127.0.0.1 and ::1";
  auto config = bothFamilies();
  config["loop"] = 3;
  config["ipv4host"] = "http://localhost:" + std::to_string(v4->port()) + "/";
  config["ipv6host"] = config["ipv4host"];
  writeConfig(config);
  writeState(knownIds("198.51.100.1", "2001:db8::1"));

  const auto r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(value(aId_), "203.0.113.7");
  EXPECT_EQ(value(aaaaId_), "2001:db8::7");
  EXPECT_EQ(v4->requests().size(), 3u);
  EXPECT_EQ(v6->requests().size(), 3u);
  // The pool is shared: one connection per family, kept for every pass.
  EXPECT_EQ(v4->connectionsAccepted(), 1);
  EXPECT_EQ(v6->connectionsAccepted(), 1);
}

TEST_F(OwnRecord, ExitStatusOfEachEnding) {
  // 0: every enabled family published.
  auto config = bothFamilies();
  writeConfig(config);
  writeState(knownIds());
  EXPECT_EQ(run().status, 0);
  // 2: none enabled, which leaves nothing to do.
  config["ipv4"] = 0;
  config["ipv6"] = 0;
  config["key"] = "";
  writeConfig(config);
  dir_.write("database.json", "{}");
  EXPECT_EQ(run().status, 2);

  // 3: one family not published, here by a failed update in the last pass.
  config = bothFamilies();
  writeConfig(config);
  writeState(knownIds());
  lookup_.setAddresses("203.0.113.70", "2001:db8::70");
  HttpReply refused;
  refused.status = 403;
  refused.headers = {{"Content-Type", "application/json"}};
  refused.body = R"({"RequestId":"R-3","HostId":"dns.test","Code":"Forbidden.RAM","Message":"no"})";
  dns_.misbehave("UpdateDomainRecord", refused, 1);
  auto r = run();
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("Code: Forbidden.RAM"), std::string::npos) << r.out;
  EXPECT_EQ(value(aaaaId_), "2001:db8::70");
  // A later pass that lands it ends the run with 0.
  config["loop"] = 2;
  writeConfig(config);
  lookup_.setAddresses("203.0.113.71", "2001:db8::71");
  dns_.misbehave("UpdateDomainRecord", refused, 1);
  EXPECT_EQ(run().status, 0);

  // 2: a file missing or not decoding.
  dir_.write("database.json", "");
  EXPECT_EQ(run().status, 2);

}

TEST_F(OwnRecord, ExecutablePathThatCannotBeReadEndsWithOne) {
  // The sanitizer runtime itself needs /proc, and reports its absence.
  if (kSanitized) GTEST_SKIP() << "a sanitized binary cannot run without /proc";
  // qemu's user mode answers readlink("/proc/self/exe") itself, /proc or not.
  if (!notNativeReason().empty()) GTEST_SKIP() << notNativeReason() << " and answers readlink /proc/self/exe";
  // No /proc, in a mount namespace of the program's own.
  writeConfig(baseConfig());
  writeState(knownIds());
  RunOptions o = options();
  o.inChild = [] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0)
      _exit(97);
  };
  const RunResult r = runProgram(exe_, o);
  if (r.status == 97) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(std::regex_match(r.err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d readlink /proc/self/exe: .+\n)")))
      << r.err;
}

}  // namespace
}  // namespace ddns::test
