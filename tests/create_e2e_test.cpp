// The real program with `create`: a name's missing record made with AddDomainRecord
// (its parameters, its id kept, no second one), and only then: never beside the name's
// own record, never after a search that left pages unread, never without `create`; the
// service's duplicate answer, its refusal, two own records, the TTL of `ttl` on the
// record made, per-name `create` in `hosts`, and what --check says a run would do.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "support/output_lines.h"
#include "support/updater_env.h"

namespace ddns::test {
namespace {

using state::Database;
using state::HostState;

// The parameters a request carries beside the common ones and the signature.
std::map<std::string, std::string> actionParams(const StandinRequest& q) {
  static const std::set<std::string> kCommon = {"AccessKeyId",      "Action",           "Format",
                                                "SignatureMethod",  "SignatureNonce",   "SignatureVersion",
                                                "Timestamp",        "Version",          "Signature"};
  std::map<std::string, std::string> own;
  for (const auto& [name, value] : q.params)
    if (!kCommon.count(name)) own[name] = value;
  return own;
}

class Create : public UpdaterTest {
 protected:
  // vpn.example.com, which the fixture's zone does not hold, IPv4 only, with `create`.
  nlohmann::json vpnConfig(int create = 1) const {
    auto config = baseConfig();
    config["key"] = "vpn";
    config["create"] = create;
    return config;
  }

  // The requests from the `seen`-th on: "describe RR TYPE", "add RR TYPE VALUE" or
  // "update RECORD VALUE", with the Code of an error answer after them.
  std::vector<std::string> requestsSince(std::size_t seen) const {
    std::vector<std::string> out;
    const auto all = dns_.requests();
    for (std::size_t i = seen; i < all.size(); ++i) {
      const StandinRequest& q = all[i];
      std::string line;
      if (q.action == "DescribeDomainRecords") {
        line = "describe " + q.param("RRKeyWord") + " " + q.param("TypeKeyWord");
      } else if (q.action == "AddDomainRecord") {
        line = "add " + q.param("RR") + " " + q.param("Type") + " " + q.param("Value");
      } else {
        line = "update " + q.param("RecordId") + " " + q.param("Value");
      }
      if (!q.code.empty()) line += " " + q.code;
      out.push_back(line);
    }
    return out;
  }

  // The requests of one action since the `seen`-th.
  std::vector<StandinRequest> sent(const std::string& action, std::size_t seen = 0) const {
    std::vector<StandinRequest> out;
    const auto all = dns_.requests();
    for (std::size_t i = seen; i < all.size(); ++i)
      if (all[i].action == action) out.push_back(all[i]);
    return out;
  }

  // The record of that name and type in example.com; fails when there is none.
  ZoneRecord madeRecord(const std::string& rr, const std::string& type) const {
    for (const ZoneRecord& r : dns_.records())
      if (r.DomainName == "example.com" && r.RR == rr && r.Type == type) return r;
    ADD_FAILURE() << "no " << type << " record " << rr;
    return {};
  }

  RunResult runCheck() {
    RunOptions o = options();
    o.args = {"--check"};
    return runChecked(o);
  }

  // Hides every record from the next `times` searches, as if none existed yet.
  void hideRecords(int times) {
    dns_.editAnswers(
        "DescribeDomainRecords",
        [](nlohmann::ordered_json& j) {
          j["TotalCount"] = 0;
          j["DomainRecords"]["Record"] = nlohmann::ordered_json::array();
        },
        times);
  }
};

TEST_F(Create, MissingRecordsAreMadeWithTheirParametersAndKept) {
  auto config = vpnConfig();
  config["ipv6"] = 1;
  config["ttl"] = 120;
  writeConfig(config);
  dir_.write("database.json", "{}");
  const std::vector<ZoneRecord> before = dns_.records();

  auto r = run();
  EXPECT_EQ(r.out, "created A vpn.example.com 203.0.113.7\ncreated AAAA vpn.example.com 2001:db8::7\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(requestsSince(0), (std::vector<std::string>{"describe vpn A", "describe vpn AAAA",
                                                        "add vpn A 203.0.113.7", "add vpn AAAA 2001:db8::7"}));
  const auto adds = sent("AddDomainRecord");
  ASSERT_EQ(adds.size(), 2u);
  using Params = std::map<std::string, std::string>;
  EXPECT_EQ(actionParams(adds[0]),
            (Params{{"DomainName", "example.com"}, {"RR", "vpn"}, {"Type", "A"}, {"Value", "203.0.113.7"},
                    {"TTL", "120"}}));
  EXPECT_EQ(actionParams(adds[1]),
            (Params{{"DomainName", "example.com"}, {"RR", "vpn"}, {"Type", "AAAA"}, {"Value", "2001:db8::7"},
                    {"TTL", "120"}}));
  // The zone holds what it held, and the two new records after it.
  const std::vector<ZoneRecord> after = dns_.records();
  ASSERT_EQ(after.size(), before.size() + 2);
  EXPECT_EQ(std::vector<ZoneRecord>(after.begin(), after.begin() + long(before.size())), before);
  const ZoneRecord a = madeRecord("vpn", "A"), aaaa = madeRecord("vpn", "AAAA");
  EXPECT_EQ(a.Value, "203.0.113.7");
  EXPECT_EQ(a.TTL, 120);
  EXPECT_EQ(aaaa.Value, "2001:db8::7");
  const Database db = state();
  EXPECT_EQ(db.Ipv4RecordId, a.RecordId);  // the ids the answers gave
  EXPECT_EQ(db.Ipv6RecordId, aaaa.RecordId);
  EXPECT_EQ(db.Ipv4, "203.0.113.7");
  EXPECT_EQ(db.Ipv6, "2001:db8::7");
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();

  // The next run knows the records: it sends nothing at all.
  const std::size_t seen = dns_.requests().size();
  r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(requestsSince(seen), std::vector<std::string>{});

  // A new address goes to the record made, as to any other.
  lookup_.setAddresses("203.0.113.8", "2001:db8::8");
  r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(requestsSince(seen), (std::vector<std::string>{"describe vpn A", "update " + a.RecordId + " 203.0.113.8",
                                                           "describe vpn AAAA",
                                                           "update " + aaaa.RecordId + " 2001:db8::8"}));
  EXPECT_EQ(dns_.records().size(), before.size() + 2);
}

TEST_F(Create, OnlyAMissingOwnRecordIsMadeAndNoOtherRecordChanges) {
  struct Case {
    std::string name;
    std::vector<ZoneRecord> extra;  // added to the fixture's zone for the case
    int create;
    std::string out;
    int status;
    std::string updatedRr;  // the record of this RR is the one that gets the address; "" none
    bool made;              // a vpn A record is made
  };
  const std::vector<Case> cases = {
      {"the own record is there", {{.DomainName = "example.com", .RR = "vpn", .Type = "A", .Value = "198.51.100.2"}},
       1, "", 0, "vpn", false},
      {"the own record in other capitals",
       {{.DomainName = "example.com", .RR = "VPN", .Type = "A", .Value = "198.51.100.2"}}, 1, "", 0, "VPN", false},
      {"the own record already holds the address",
       {{.DomainName = "example.com", .RR = "vpn", .Type = "A", .Value = "203.0.113.7"}}, 1, "", 0, "", false},
      {"only the other type, and a name that contains the key",
       {{.DomainName = "example.com", .RR = "vpn", .Type = "AAAA", .Value = "2001:db8::2"},
        {.DomainName = "example.com", .RR = "vpn2", .Type = "A", .Value = "198.51.100.4"},
        {.DomainName = "example.com", .RR = "vpn", .Type = "TXT", .Value = "v=spf1 -all"}},
       1, "created A vpn.example.com 203.0.113.7\n", 0, "", true},
      {"the same name in another zone",
       {{.DomainName = "example.org", .RR = "vpn", .Type = "A", .Value = "198.51.100.5"}}, 1,
       "created A vpn.example.com 203.0.113.7\n", 0, "", true},
      {"without create, as before", {{.DomainName = "example.com", .RR = "vpn", .Type = "AAAA", .Value = "2001:db8::2"}},
       0, "no A record vpn.example.com\n", 3, "", false},
  };
  const std::vector<ZoneRecord> fixture = dns_.records();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ZoneRecord& record : c.extra) dns_.addRecord(record);
    writeConfig(vpnConfig(c.create));
    dir_.write("database.json", "{}");
    const std::vector<ZoneRecord> before = dns_.records();
    const std::size_t seen = dns_.requests().size();

    const auto r = run();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    std::vector<ZoneRecord> expected = before;
    for (ZoneRecord& record : expected) {
      if (record.DomainName == "example.com" && record.RR == c.updatedRr && record.Type == "A") {
        record.Value = "203.0.113.7";
        record.RR = "vpn";  // the update carries the key as written
      }
    }
    if (c.made) expected.push_back(madeRecord("vpn", "A"));
    EXPECT_EQ(dns_.records(), expected);
    EXPECT_EQ(sent("AddDomainRecord", seen).size(), c.made ? 1u : 0u);
    if (c.made) {
      EXPECT_EQ(expected.back().Value, "203.0.113.7");
      EXPECT_EQ(expected.back().TTL, 600);  // no ttl: the service's default
      EXPECT_FALSE(sent("AddDomainRecord", seen)[0].hasParam("TTL"));
      EXPECT_EQ(state().Ipv4RecordId, expected.back().RecordId);
    }
    EXPECT_EQ(state().Ipv4, c.status == 0 ? "203.0.113.7" : "");
    EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();

    // The fixture's zone again for the next row.
    for (const ZoneRecord& record : dns_.records()) dns_.removeRecord(record.RecordId);
    for (const ZoneRecord& record : fixture) dns_.addRecord(record);
  }
}

TEST_F(Create, DuplicateAnswerTakesTheRecordTheSearchFindsThen) {
  writeConfig(vpnConfig());
  // Another writer made the record between the search and the add, with the address.
  const std::string other =
      dns_.addRecord({.DomainName = "example.com", .RR = "vpn", .Type = "A", .Value = "203.0.113.7"});
  hideRecords(1);
  dir_.write("database.json", "{}");
  auto r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(requestsSince(0), (std::vector<std::string>{"describe vpn A", "add vpn A 203.0.113.7 DomainRecordDuplicate",
                                                        "describe vpn A"}));
  EXPECT_EQ(state().Ipv4RecordId, other);
  EXPECT_EQ(state().Ipv4, "203.0.113.7");

  // Made meanwhile with another address: the record found is the name's own, and updated.
  setValue(other, "198.51.100.2");
  hideRecords(1);
  HttpReply duplicate;
  duplicate.status = 400;
  duplicate.headers = {{"Content-Type", "application/json"}};
  duplicate.body = R"({"RequestId":"R-1","HostId":"dns.test","Code":"DomainRecordDuplicate","Message":"exists"})";
  dns_.misbehave("AddDomainRecord", duplicate, 1);
  dir_.write("database.json", "{}");
  std::size_t seen = dns_.requests().size();
  r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(requestsSince(seen), (std::vector<std::string>{"describe vpn A", "add vpn A 203.0.113.7",
                                                           "describe vpn A", "update " + other + " 203.0.113.7"}));
  EXPECT_EQ(value(other), "203.0.113.7");
  EXPECT_EQ(state().Ipv4RecordId, other);

  // A duplicate answer, and the search still finds none: never a second add.
  hideRecords(2);
  dns_.misbehave("AddDomainRecord", duplicate, 1);
  dir_.write("database.json", "{}");
  seen = dns_.requests().size();
  r = run();
  EXPECT_EQ(r.out, "no A record vpn.example.com\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(requestsSince(seen),
            (std::vector<std::string>{"describe vpn A", "add vpn A 203.0.113.7", "describe vpn A"}));
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

TEST_F(Create, TwoOwnRecordsWarnAndTheFirstListedIsKept) {
  const std::string first =
      dns_.addRecord({.DomainName = "example.com", .RR = "vpn", .Type = "A", .Value = "198.51.100.2"});
  const std::string second =
      dns_.addRecord({.DomainName = "example.com", .RR = "VPN", .Type = "A", .Value = "198.51.100.3"});
  for (int create : {0, 1}) {
    SCOPED_TRACE(create);
    setValue(first, "198.51.100.2");
    writeConfig(vpnConfig(create));
    dir_.write("database.json", "{}");
    const std::size_t seen = dns_.requests().size();
    const auto r = run();
    EXPECT_EQ(r.out, "2 A records vpn.example.com; only the first is kept\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(requestsSince(seen), (std::vector<std::string>{"describe vpn A", "update " + first + " 203.0.113.7"}));
    EXPECT_EQ(value(first), "203.0.113.7");
    EXPECT_EQ(value(second), "198.51.100.3");
    EXPECT_EQ(state().Ipv4RecordId, first);
  }

  // --check tells it as a warning row.
  setValue(first, "198.51.100.2");
  dir_.write("database.json", "{}");
  const auto r = runCheck();
  EXPECT_NE(r.out.find("A        record vpn.example.com: id " + first +
                       ", value 198.51.100.2\nwarning  2 A records vpn.example.com; only the first is kept\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 0);
}

TEST_F(Create, NothingIsMadeAfterASearchThatLeftPagesUnread) {
  struct Case {
    std::string name;
    std::function<void(nlohmann::ordered_json&)> edit;  // every search's answer
    int create;
    std::string out;
    int searches;  // DescribeDomainRecords requests of the run
  };
  const std::string notCreating = "not creating A vpn.example.com: the search did not read every page\n";
  const auto otherRecord = [](nlohmann::ordered_json& j) {
    j["DomainRecords"]["Record"] = nlohmann::ordered_json::array(
        {DnsStandin::recordJson({.RecordId = "7", .DomainName = "example.com", .RR = "vpn2", .Type = "A",
                                 .Value = "198.51.100.4"})});
  };
  const std::vector<Case> cases = {
      {"a page missing: an empty list of 3 records",
       [](nlohmann::ordered_json& j) { j["TotalCount"] = 3; }, 1, notCreating, 1},
      {"a page short of the count: 1 record of 2",
       [&](nlohmann::ordered_json& j) {
         j["TotalCount"] = 2;
         otherRecord(j);
       },
       1, notCreating, 1},
      {"the page limit: 100 pages of one record, of 1000",
       [&](nlohmann::ordered_json& j) {
         j["TotalCount"] = 1000;
         j["PageSize"] = 1;
         otherRecord(j);
       },
       1, notCreating, 100},
      {"the same without create", [](nlohmann::ordered_json& j) { j["TotalCount"] = 3; }, 0,
       "no A record vpn.example.com\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dns_.editAnswers("DescribeDomainRecords", c.edit);
    writeConfig(vpnConfig(c.create));
    dir_.write("database.json", "{}");
    const std::size_t seen = dns_.requests().size();
    const std::vector<ZoneRecord> before = dns_.records();
    auto r = run();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(sent("DescribeDomainRecords", seen).size(), std::size_t(c.searches));
    EXPECT_EQ(sent("AddDomainRecord", seen).size(), 0u);
    EXPECT_EQ(dns_.records(), before);

    // --check says the same, and counts it as a failure.
    r = runCheck();
    EXPECT_NE(r.out.find("A        " + (c.create ? notCreating
                                                 : std::string("cannot update A vpn.example.com: ") + c.out)),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.status, 3);
    dns_.clearMisbehaviour();
  }
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

TEST_F(Create, RefusedAddIsPrintedAsARefusedUpdate) {
  const std::string alias =
      dns_.addRecord({.DomainName = "example.com", .RR = "vpn", .Type = "CNAME", .Value = "www.example.com"});
  writeConfig(vpnConfig());
  dir_.write("database.json", "{}");
  const std::vector<ZoneRecord> before = dns_.records();
  const auto r = run();
  EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d :  Aliyun API Error: RequestId: )"
                                                 R"([0-9A-F-]+ Status Code: 400 Code: DomainRecordConflict Message: )"
                                                 R"(The DNS record conflicts with other records\.\n)")))
      << r.out;
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(dns_.records(), before);
  EXPECT_EQ(dns_.record(alias)->Value, "www.example.com");
  EXPECT_EQ(state().Ipv4, "");  // not published: the next run tries again
  EXPECT_EQ(state().Ipv4RecordId, "");
}

TEST_F(Create, TheTtlOfTtlGoesWithTheRecordMadeAndARefusedOneIsNotLeftOut) {
  auto config = vpnConfig();
  config["ttl"] = 60;
  writeConfig(config);
  dir_.write("database.json", "{}");
  // A TTL the plan does not allow: the making fails with the service's Code and Message,
  // and is not sent again without the TTL.
  dns_.setLeastTtl(600);
  std::size_t seen = dns_.requests().size();
  auto r = run();
  EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d :  Aliyun API Error: RequestId: )"
                                                 R"([0-9A-F-]+ Status Code: 400 Code: QuotaExceeded\.TTL Message: )"
                                                 R"(The TTL 60 is below 600, the least your plan allows\.\n)")))
      << r.out;
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(requestsSince(seen), (std::vector<std::string>{"describe vpn A",
                                                           "add vpn A 203.0.113.7 QuotaExceeded.TTL"}));
  EXPECT_EQ(state().Ipv4, "");

  // Allowed: the record is made with it, and --verify then finds its TTL as `ttl` asks.
  dns_.setLeastTtl(1);
  r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "created A vpn.example.com 203.0.113.7\n");
  const ZoneRecord made = madeRecord("vpn", "A");
  EXPECT_EQ(made.TTL, 60);
  seen = dns_.requests().size();
  RunOptions verify = options();
  verify.args = {"--verify"};
  r = runChecked(verify);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(requestsSince(seen), std::vector<std::string>{"describe vpn A"});
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

TEST_F(Create, EachNameOfHostsHasItsOwnCreateAndTtl) {
  // The top-level name exists; vpn asks for its record, with a TTL of its own; nas and
  // lab are missing, nas takes the top level's create 0.
  auto config = baseConfig();
  config["hosts"] = nlohmann::json::array({{{"key", "vpn"}, {"create", 1}, {"ttl", 300}}, {{"key", "nas"}}});
  writeConfig(config);
  dir_.write("database.json", "{}");
  RunOptions o = options();
  o.wrapper = journalStreamWrapper();
  auto r = runChecked(o);
  EXPECT_EQ(r.out, "<5>vpn.example.com: created A vpn.example.com 203.0.113.7\n"
                   "<3>nas.example.com: no A record nas.example.com\n");
  EXPECT_EQ(r.status, 3);
  auto adds = sent("AddDomainRecord");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].param("RR"), "vpn");
  EXPECT_EQ(adds[0].param("TTL"), "300");
  const std::string vpnId = madeRecord("vpn", "A").RecordId;
  EXPECT_EQ(state().Hosts, (std::vector<HostState>{{"example.com", "vpn", "203.0.113.7", vpnId, "", ""},
                                                   {"example.com", "nas", "", "", "", ""}}));
  EXPECT_EQ(value(aId_), "203.0.113.7");

  // create 1 at the top level: lab takes it, nas says no.
  config["create"] = 1;
  config["hosts"] = nlohmann::json::array(
      {{{"key", "vpn"}, {"create", 1}, {"ttl", 300}}, {{"key", "nas"}, {"create", 0}}, {{"key", "lab"}}});
  writeConfig(config);
  const std::size_t seen = dns_.requests().size();

  // --check first: what a run would make, and nothing sent but the searches.
  r = runCheck();
  EXPECT_NE(r.out.find("A nas.example.com  cannot update A nas.example.com: no A record nas.example.com\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("A lab.example.com  record lab.example.com: missing\n"
                       "A lab.example.com  would create A lab.example.com 203.0.113.7\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(sent("AddDomainRecord", seen).size(), 0u);
  EXPECT_EQ(sent("UpdateDomainRecord", seen).size(), 0u);

  r = run();
  EXPECT_EQ(r.out, "nas.example.com: no A record nas.example.com\n"
                   "lab.example.com: created A lab.example.com 203.0.113.7\n");
  EXPECT_EQ(r.status, 3);
  adds = sent("AddDomainRecord", seen);
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].param("RR"), "lab");
  EXPECT_FALSE(adds[0].hasParam("TTL"));
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

TEST_F(Create, CheckSaysWouldCreateSendsNothingAndCountsItASuccess) {
  auto config = vpnConfig();
  config["ipv6"] = 1;
  writeConfig(config);
  dir_.write("database.json", "{}");
  auto r = runCheck();
  const std::vector<std::string> out = lines(r.out);
  const auto has = [&](const std::string& line) { return std::find(out.begin(), out.end(), line) != out.end(); };
  EXPECT_TRUE(has("A        record vpn.example.com: missing")) << r.out;
  EXPECT_TRUE(has("A        would create A vpn.example.com 203.0.113.7")) << r.out;
  EXPECT_TRUE(has("AAAA     would create AAAA vpn.example.com 2001:db8::7")) << r.out;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(requestsSince(0), (std::vector<std::string>{"describe vpn A", "describe vpn AAAA"}));
  EXPECT_EQ(dir_.read("database.json"), "{}");

  // Without create: the record missing fails the check, as it always did.
  writeConfig(vpnConfig(0));
  r = runCheck();
  EXPECT_NE(r.out.find("A        cannot update A vpn.example.com: no A record vpn.example.com\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 3);
}

}  // namespace
}  // namespace ddns::test
