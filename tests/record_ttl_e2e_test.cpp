// The real program against the loopback stand-ins: an update changes the record's
// value and nothing else (its TTL and line go with it, never its priority); a TTL the
// plan no longer allows is left out on a second try; config.json's `ttl`, top-level
// and per name, is the TTL of every update, and --verify sets it on a record that
// already holds the address; a `ttl` out of its range ends the run before anything
// is sent.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "support/output_lines.h"
#include "support/updater_env.h"

namespace ddns::test {
namespace {

using state::Database;

class RecordTtl : public UpdaterTest {
 protected:
  // The updates from the `seen`-th request on, each "RECORDID VALUE TTL N Line L", a
  // parameter not sent shown as "-". No update carries a Priority.
  std::vector<std::string> updatesSince(std::size_t seen) const {
    std::vector<std::string> out;
    const auto all = dns_.requests();
    for (std::size_t i = seen; i < all.size(); ++i) {
      const StandinRequest& q = all[i];
      if (q.action != "UpdateDomainRecord") continue;
      EXPECT_FALSE(q.hasParam("Priority")) << q.target;
      const auto sent = [&](const char* name) { return q.hasParam(name) ? q.param(name) : std::string("-"); };
      out.push_back(q.param("RecordId") + " " + q.param("Value") + " TTL " + sent("TTL") + " Line " + sent("Line"));
    }
    return out;
  }

  // Sets what the record holds, as a person at the service's console would.
  void shape(const std::string& id, const std::string& value, std::int64_t ttl, const std::string& line) {
    ASSERT_TRUE(dns_.editRecord(id, [&](ZoneRecord& r) {
      r.Value = value;
      r.TTL = ttl;
      r.Line = line;
    }));
  }

  nlohmann::json withTtl(std::int64_t ttl) const {
    auto config = baseConfig();
    config["ttl"] = ttl;
    return config;
  }

  // With `journal`, standard output is the journal's stream (JOURNAL_STREAM names it).
  RunResult runWith(std::vector<std::string> args, bool journal = false) {
    RunOptions o = options();
    o.args = std::move(args);
    if (journal) o.wrapper = journalStreamWrapper();
    return runChecked(o);
  }

  // The output with the time of an update's failure and the request ids left out.
  static std::string normalised(const std::string& out) {
    static const std::regex kTime(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d :  )");
    static const std::regex kRequestId("RequestId: [0-9A-F-]+ ");
    return std::regex_replace(std::regex_replace(out, kTime, "TIME :  "), kRequestId, "RequestId: R ");
  }
};

TEST_F(RecordTtl, AnUpdateKeepsTheRecordsTtlAndLine) {
  struct Case {
    const char* name;
    std::int64_t ttl;
    std::string line;
    bool answerOmitsThem;  // the confirming look-up lists the record without TTL and Line
    std::string update;    // TTL and Line of the request
    std::int64_t ttlAfter;
    std::string lineAfter;
  } cases[] = {
      {"TTL 60 and line telecom", 60, "telecom", false, "TTL 60 Line telecom", 60, "telecom"},
      {"the defaults, sent as listed", 600, "default", false, "TTL 600 Line default", 600, "default"},
      // As before: the service gives such an update its defaults.
      {"an answer without TTL and line", 60, "telecom", true, "TTL - Line -", 600, "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shape(aId_, "198.51.100.1", c.ttl, c.line);
    ASSERT_TRUE(dns_.editRecord(aId_, [](ZoneRecord& r) { r.Priority = 10; }));  // listed, never sent
    if (c.answerOmitsThem) {
      dns_.editAnswers("DescribeDomainRecords", [](nlohmann::ordered_json& j) {
        for (auto& record : j["DomainRecords"]["Record"]) {
          record.erase("TTL");
          record.erase("Line");
        }
      }, 1);
    }
    writeConfig(baseConfig());
    writeState(knownIds());
    const std::size_t seen = dns_.requests().size();
    const auto r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(updatesSince(seen), std::vector<std::string>{aId_ + " 203.0.113.7 " + c.update});
    const ZoneRecord after = *dns_.record(aId_);
    EXPECT_EQ(after.Value, "203.0.113.7");
    EXPECT_EQ(after.TTL, c.ttlAfter);
    EXPECT_EQ(after.Line, c.lineAfter);
    EXPECT_EQ(after.Priority, 10);
    EXPECT_EQ(state().Ipv4, "203.0.113.7");
  }
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

TEST_F(RecordTtl, ARefusedTtlOfTheRecordIsLeftOutOnceAndOnlyThat) {
  const std::string retried = "A home.example.com: the service refused TTL 60 (QuotaExceeded.TTL); updating without it\n";
  struct Case {
    const char* name;
    nlohmann::json config;
    bool journal;  // standard output is the journal's stream
    std::function<void()> refuse;
    std::vector<std::string> updates;  // TTL and Line of each
    std::string out;
    int status;
    std::string valueAfter;
    std::int64_t ttlAfter;
  } cases[] = {
      // The plan's least TTL was raised above the record's: the value still goes out.
      {"the record's TTL refused", baseConfig(), false, [this] { dns_.setLeastTtl(600); },
       {"TTL 60 Line telecom", "TTL - Line telecom"}, retried, 0, "203.0.113.7", 600},
      {"the same on the journal", baseConfig(), true, [this] { dns_.setLeastTtl(600); },
       {"TTL 60 Line telecom", "TTL - Line telecom"}, "<4>" + retried, 0, "203.0.113.7", 600},
      // A TTL that config.json asks for is not dropped: the refusal is the update's failure.
      {"config.json's TTL refused", withTtl(60), false, [this] { dns_.setLeastTtl(600); }, {"TTL 60 Line telecom"},
       "TIME :  Aliyun API Error: RequestId: R Status Code: 400 Code: QuotaExceeded.TTL Message: The TTL 60 is below "
       "600, the least your plan allows.\n",
       3, "198.51.100.1", 60},
      {"another refusal", baseConfig(), false,
       [this] { ASSERT_TRUE(dns_.editRecord(aId_, [](ZoneRecord& r) { r.Locked = true; })); },
       {"TTL 60 Line telecom"},
       "TIME :  Aliyun API Error: RequestId: R Status Code: 400 Code: DomainRecordLocked Message: The DNS record is "
       "locked.\n",
       3, "198.51.100.1", 60},
      // "Throttling" holds "ttl" in small letters only.
      {"a throttled update", baseConfig(), false, [this] { dns_.throttle("UpdateDomainRecord", 1); },
       {"TTL 60 Line telecom"},
       "TIME :  Aliyun API Error: RequestId: R Status Code: 400 Code: Throttling.User Message: Request was denied due "
       "to user flow control.\nAPI throttled (Throttling.User): 1 names not yet checked this pass\n",
       3, "198.51.100.1", 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shape(aId_, "198.51.100.1", 60, "telecom");
    ASSERT_TRUE(dns_.editRecord(aId_, [](ZoneRecord& r) { r.Locked = false; }));
    dns_.setLeastTtl(1);
    c.refuse();
    writeConfig(c.config);
    writeState(knownIds());
    const std::size_t seen = dns_.requests().size();
    RunOptions o = options();
    if (c.journal) o.wrapper = journalStreamWrapper();
    const auto r = runChecked(o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(normalised(r.out), c.out);
    std::vector<std::string> updates;
    for (const std::string& u : c.updates) updates.push_back(aId_ + " 203.0.113.7 " + u);
    EXPECT_EQ(updatesSince(seen), updates);
    const ZoneRecord after = *dns_.record(aId_);
    EXPECT_EQ(after.Value, c.valueAfter);
    EXPECT_EQ(after.TTL, c.ttlAfter);
    EXPECT_EQ(after.Line, "telecom");
    EXPECT_EQ(state().Ipv4, c.status == 0 ? "203.0.113.7" : "198.51.100.1");
  }
}

TEST_F(RecordTtl, ConfiguredTtlGoesWithEveryUpdateAndVerifySetsItAlone) {
  writeConfig(withTtl(60));
  // An address change: the update carries config.json's TTL, silently.
  writeState(knownIds());
  std::size_t seen = dns_.requests().size();
  auto r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(updatesSince(seen), std::vector<std::string>{aId_ + " 203.0.113.7 TTL 60 Line default"});
  EXPECT_EQ(dns_.record(aId_)->TTL, 60);

  // The record holds the address with another TTL. --check tells what a run would do.
  shape(aId_, "203.0.113.7", 600, "unicom");
  struct Check {
    std::vector<std::string> args;
    std::string actionRow;  // the A record's last row
  } checks[] = {
      {{"--check"}, "A        up to date A home.example.com 203.0.113.7 (TTL 600; --verify would set 60)\n"},
      {{"--check", "--verify"}, "A        would update A home.example.com: TTL 600 -> 60\n"},
  };
  seen = dns_.requests().size();
  for (const auto& c : checks) {
    SCOPED_TRACE(c.args.back());
    r = runWith(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\n" + c.actionRow), std::string::npos) << r.out;
  }
  // A plain run sends nothing for the TTL alone, whether the address was stored or just confirmed.
  r = run();
  EXPECT_EQ(r.out, "");
  writeState(knownIds());
  r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(state().Ipv4, "203.0.113.7");
  EXPECT_EQ(updatesSince(seen), std::vector<std::string>{});
  EXPECT_EQ(dns_.record(aId_)->TTL, 600);

  // --verify sets it, and says so in a notice (the same bytes without the journal's prefix, see
  // EachNameOfHostsHasItsOwnTtl); the line stays.
  r = runWith({"--verify"}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "<5>A home.example.com: TTL 600 -> 60\n");
  EXPECT_EQ(updatesSince(seen), std::vector<std::string>{aId_ + " 203.0.113.7 TTL 60 Line unicom"});
  EXPECT_EQ(dns_.record(aId_)->TTL, 60);
  EXPECT_EQ(dns_.record(aId_)->Line, "unicom");
  // Once set, --verify finds nothing to do.
  seen = dns_.requests().size();
  r = runWith({"--verify"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dns_.count("UpdateDomainRecord"), 2);
  EXPECT_EQ(dns_.requests().size(), seen + 1);  // the confirmation alone

  // A TTL the plan does not allow: the update's failure, with the service's Code and Message.
  shape(aId_, "203.0.113.7", 600, "default");
  dns_.setLeastTtl(120);
  r = runWith({"--verify"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(normalised(r.out), "TIME :  Aliyun API Error: RequestId: R Status Code: 400 Code: QuotaExceeded.TTL "
                               "Message: The TTL 60 is below 120, the least your plan allows.\n");
  EXPECT_EQ(dns_.record(aId_)->TTL, 600);
  EXPECT_EQ(dns_.count("UpdateDomainRecord"), 3);  // not sent again without it
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

TEST_F(RecordTtl, ATtlOutOfItsRangeEndsTheRunBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    nlohmann::json ttl, hosts;  // null: left out
    std::string fault;          // "": the run goes on, its update carrying `update`
    std::string update;
  } cases[] = {
      {"below 0", -1, nullptr, "config.json: \"ttl\" is -1, from 0 (not set) to 86400", ""},
      {"above a day", 86401, nullptr, "config.json: \"ttl\" is 86401, from 0 (not set) to 86400", ""},
      {"far below 0", -9223372036854775807LL, nullptr,
       "config.json: \"ttl\" is -9223372036854775807, from 0 (not set) to 86400", ""},
      {"an entry's", 60, nlohmann::json::array({{{"key", "vpn"}}, {{"key", "nas"}, {"ttl", 90000}}}),
       "config.json: \"hosts[1].ttl\" is 90000, from 0 (not set) to 86400", ""},
      {"a day", 86400, nullptr, "", "TTL 86400 Line default"},
      {"0: not set", 0, nullptr, "", "TTL 600 Line default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shape(aId_, "198.51.100.1", 600, "default");
    auto config = baseConfig();
    config["ttl"] = c.ttl;
    if (!c.hosts.is_null()) config["hosts"] = c.hosts;
    writeConfig(config);
    writeState(knownIds());
    const std::string stateBefore = dir_.read("database.json");
    for (const char* check : {"--check", ""}) {
      if (!c.update.empty() && *check) continue;
      const std::size_t seen = dns_.requests().size();
      const auto r = *check ? runWith({check}) : run();
      if (c.fault.empty()) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(updatesSince(seen), std::vector<std::string>{aId_ + " 203.0.113.7 " + c.update});
        continue;
      }
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, c.fault + "\n");
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(dns_.requests().size(), seen);
      EXPECT_EQ(dir_.read("database.json"), stateBefore);
    }
  }
}

TEST_F(RecordTtl, EachNameOfHostsHasItsOwnTtl) {
  const std::string vpn = dns_.addRecord({.DomainName = "example.com", .RR = "vpn", .Type = "A",
                                          .Value = "198.51.100.2", .TTL = 3600});
  const std::string nas = dns_.addRecord({.DomainName = "example.com", .RR = "nas", .Type = "A",
                                          .Value = "198.51.100.3", .TTL = 1200, .Line = "mobile"});
  const std::string org = dns_.addRecord({.DomainName = "example.org", .RR = "@", .Type = "A",
                                          .Value = "198.51.100.4", .TTL = 1200});
  auto config = withTtl(300);
  config["hosts"] = nlohmann::json::array({{{"key", "vpn"}},
                                           {{"key", "nas"}, {"ttl", 0}},  // 0: the record's own
                                           {{"key", "@"}, {"domain", "example.org"}, {"ttl", 60}}});
  writeConfig(config);
  dir_.write("database.json", "{}");
  std::size_t seen = dns_.requests().size();
  auto r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(updatesSince(seen), (std::vector<std::string>{
                                    aId_ + " 203.0.113.7 TTL 300 Line default",
                                    vpn + " 203.0.113.7 TTL 300 Line default",
                                    nas + " 203.0.113.7 TTL 1200 Line mobile",
                                    org + " 203.0.113.7 TTL 60 Line default",
                                }));
  EXPECT_EQ(dns_.record(vpn)->TTL, 300);
  EXPECT_EQ(dns_.record(org)->TTL, 60);

  // Each name's TTL set back at the console: --verify sets each one's own again.
  ASSERT_TRUE(dns_.editRecord(vpn, [](ZoneRecord& rec) { rec.TTL = 600; }));
  ASSERT_TRUE(dns_.editRecord(nas, [](ZoneRecord& rec) { rec.TTL = 600; }));
  ASSERT_TRUE(dns_.editRecord(org, [](ZoneRecord& rec) { rec.TTL = 600; }));
  seen = dns_.requests().size();
  r = runWith({"--verify"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "vpn.example.com: A vpn.example.com: TTL 600 -> 300\n"
                   "example.org: A example.org: TTL 600 -> 60\n");
  EXPECT_EQ(updatesSince(seen), (std::vector<std::string>{
                                    vpn + " 203.0.113.7 TTL 300 Line default",
                                    org + " 203.0.113.7 TTL 60 Line default",
                                }));
  EXPECT_EQ(dns_.record(nas)->TTL, 600);
  EXPECT_TRUE(dns_.allVerified()) << dns_.problemsReport();
}

}  // namespace
}  // namespace ddns::test
