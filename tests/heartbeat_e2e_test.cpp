// The heartbeat against a loopback stand-in of a heartbeat service: which URL a run
// asks for by its exit status, that nothing is sent by runs that did no work or by
// --check, and that a heartbeat service that is dead, stalls or refuses costs one
// warning and never the exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>

#include "app/heartbeat.h"
#include "support/updater_env.h"

namespace ddns::test {
namespace {

using namespace std::chrono_literals;

TEST(FailUrl, FailIsAddedToThePathBeforeAnyQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://hc.example/ping/abc", "https://hc.example/ping/abc/fail"},
      {"https://hc.example/ping/abc/", "https://hc.example/ping/abc/fail"},
      {"https://hc.example", "https://hc.example/fail"},
      {"https://hc.example/", "https://hc.example/fail"},
      {"https://hc.example:8443/abc?rid=1/2", "https://hc.example:8443/abc/fail?rid=1/2"},
      {"https://hc.example?x=1", "https://hc.example/fail?x=1"},
      {"http://hc.example/abc#top", "http://hc.example/abc/fail#top"},
      {"https://user:pa/ss@hc.example", "https://user:pa/ss@hc.example/fail"},
      {"https://user:pa/ss@hc.example/abc", "https://user:pa/ss@hc.example/abc/fail"},
  };
  for (const auto& [ping, fail] : cases) EXPECT_EQ(failUrlOf(ping), fail) << ping;
}

// What the heartbeat stand-in saw of one request.
struct Beat {
  std::string target;
  std::string authorization;
  std::string stateThen;  // database.json when the request came
};

class Heartbeat : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    heartbeat_ = std::make_unique<LoopbackServer>([this](const HttpRequest& request) {
      std::lock_guard lock(mutex_);
      beats_.push_back({request.target, request.header("Authorization"), dir_.read("database.json")});
      return reply_;
    });
  }
  std::vector<Beat> beats() const {
    std::lock_guard lock(mutex_);
    return beats_;
  }
  void clearBeats() {
    std::lock_guard lock(mutex_);
    beats_.clear();
  }
  void answer(HttpReply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  std::string hb(const std::string& path) const { return heartbeat_->url() + path; }

  std::unique_ptr<LoopbackServer> heartbeat_;
  mutable std::mutex mutex_;
  std::vector<Beat> beats_;
  HttpReply reply_;
};

TEST_F(Heartbeat, ExitStatusChoosesTheUrl) {
  struct Case {
    const char* name;
    std::string ping, pingFail;  // "" : not set
    bool lookupFails;            // the run then ends with 3
    std::string target;          // asked for; "" : nothing sent
  } cases[] = {
      {"0 reaches ping", "/hb/abc", "", false, "/hb/abc"},
      {"3 reaches the default pingfail", "/hb/abc", "", true, "/hb/abc/fail"},
      {"3 with a query and a trailing slash", "/hb/abc/?k=1", "", true, "/hb/abc/fail?k=1"},
      {"3 reaches pingfail as set", "/hb/abc", "/push?status=down", true, "/push?status=down"},
      {"0 with pingfail set reaches ping", "/hb/abc", "/push?status=down", false, "/hb/abc"},
      {"pingfail alone: 0 sends nothing", "", "/push?status=down", false, ""},
      {"pingfail alone: 3 sends", "", "/push?status=down", true, "/push?status=down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearBeats();
    auto config = baseConfig();
    if (!c.ping.empty()) config["ping"] = hb(c.ping);
    if (!c.pingFail.empty()) config["pingfail"] = hb(c.pingFail);
    writeConfig(config);
    writeState(knownIds());
    lookup_.setAddresses(c.lookupFails ? "not an address" : "203.0.113.7");

    const RunResult r = run();
    EXPECT_EQ(r.status, c.lookupFails ? 3 : 0);
    if (!c.lookupFails) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.out.find("ping failed"), std::string::npos) << r.out;  // the heartbeat went through
    const auto seen = beats();
    if (c.target.empty()) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, c.target);
    // The state was written before the heartbeat went out.
    EXPECT_EQ(seen[0].stateThen, dir_.read("database.json"));
    EXPECT_NE(seen[0].stateThen, databaseJsonText(knownIds()));
  }
}

TEST_F(Heartbeat, RunsThatDidNoWorkAndCheckSendNothing) {
  auto config = baseConfig();
  config["ping"] = hb("/hb/abc");
  config["pingfail"] = hb("/hb/abc/down");
  writeConfig(config);

  dir_.write("database.json", "not json");
  RunResult r = run();
  EXPECT_EQ(r.status, 2);

  // No family switched on: a fault before the first pass.
  auto off = config;
  off["ipv4"] = 0;
  writeConfig(off);
  writeState(knownIds());
  r = run();
  EXPECT_EQ(r.status, 2);
  writeConfig(config);

  writeState(knownIds());
  {
    const int fd = ::open(dir_.file(".database.json.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    r = run();
    ::close(fd);
  }
  EXPECT_EQ(r.status, 75);

  RunOptions o = options();
  o.args = {"--check"};
  r = runChecked(o);
  EXPECT_EQ(r.status, 0);
  const std::string origin = heartbeat_->url();
  EXPECT_NE(r.out.find("\nstate    " + dir_.file("database.json") +
                       "\nsecret   from config.json\nappid    from config.json\n"
                       "ping     " + origin + " (not sent by --check)\n"
                       "pingfail " + origin + " (not sent by --check)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("/hb/abc"), std::string::npos);
  EXPECT_TRUE(beats().empty());
}

TEST_F(Heartbeat, FailedHeartbeatIsOneWarningAndKeepsTheStatus) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort());
  HttpReply stall;
  stall.stall = true;
  HttpReply refused;
  refused.status = 503;
  HttpReply toHttps;
  toHttps.status = 302;
  toHttps.headers = {{"Location", "https://127.0.0.1:1/hb"}};
  HttpReply noContent;
  noContent.status = 204;
  struct Case {
    const char* name;
    std::string url;
    HttpReply reply;
    std::string reason;  // after "ping failed: ORIGIN: "; "" : a success, no line
    bool reasonIsStart = false;
  } cases[] = {
      {"dead", dead + "/hb", {}, "", true},
      {"stalls", hb("/hb"), stall, "", true},
      {"503", hb("/hb"), refused, "status 503"},
      {"redirect to https", hb("/hb"), toHttps, "redirect to another scheme (https) not followed"},
      {"204", hb("/hb"), noContent, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = baseConfig();
    config["ping"] = c.url;
    writeConfig(config);
    writeState(knownIds());
    answer(c.reply);

    const RunResult r = run({}, 30s);
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(r.elapsed, 12s);
    EXPECT_EQ(value(aId_), "203.0.113.7");
    const std::string origin = c.url.substr(0, c.url.rfind('/'));
    if (c.reason.empty() && !c.reasonIsStart) {
      EXPECT_EQ(r.out, "");
      continue;
    }
    const std::string start = "ping failed: " + origin + ": ";
    EXPECT_TRUE(r.out.starts_with(start)) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    if (!c.reasonIsStart) {
      EXPECT_EQ(r.out, start + c.reason + "\n");
    }
  }
  EXPECT_EQ(beats().size(), 4u);  // each but the dead one reached the stand-in, once: no retry
}

TEST_F(Heartbeat, UserInfoIsBasicAuthenticationAndNeverPrinted) {
  auto config = baseConfig();
  const std::string origin = heartbeat_->url();
  config["ping"] = "http://hb-user:Zq8pass@" + origin.substr(7) + "/hb/abc";
  writeConfig(config);
  writeState(knownIds());
  HttpReply refused;
  refused.status = 500;
  answer(refused);

  RunOptions o = options();
  o.args = {"--verbose"};
  const RunResult r = runChecked(o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ping failed: " + origin + ": status 500\n");
  EXPECT_NE(r.err.find(" ping " + origin + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" answer ping: status 500\n"), std::string::npos) << r.err;
  for (const std::string* text : {&r.out, &r.err}) {
    EXPECT_EQ(text->find("Zq8pass"), std::string::npos) << *text;
    EXPECT_EQ(text->find("/hb/abc"), std::string::npos) << *text;
  }
  const auto seen = beats();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, "Basic aGItdXNlcjpacThwYXNz");  // base64 of "hb-user:Zq8pass"
}

TEST_F(Heartbeat, SchemeOtherThanHttpIsAConfigFaultAndTheRunGoesOn) {
  auto config = baseConfig();
  config["ping"] = "ftp://127.0.0.1/hb";
  config["pingfail"] = "mailto:ops@example.com";
  writeConfig(config);
  writeState(knownIds());
  const RunResult r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "config.json: \"ping\" is not an http or https URL\n"
            "config.json: \"pingfail\" is not an http or https URL\n");
  EXPECT_EQ(value(aId_), "203.0.113.7");
  EXPECT_TRUE(beats().empty());

  RunOptions o = options();
  o.args = {"--check"};
  const RunResult check = runChecked(o);
  EXPECT_NE(check.out.find("\nping     config.json: \"ping\" is not an http or https URL\n"), std::string::npos)
      << check.out;
}

// Under a unit, standard output is the journal's stream: the heartbeat's and the
// credential's failures are errors, a failed heartbeat a warning.
TEST_F(Heartbeat, PrioritiesOnTheJournal) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort());
  auto config = baseConfig();
  config["ping"] = dead + "/hb";
  config["pingfail"] = "ftp://127.0.0.1/hb";
  writeConfig(config);
  writeState(knownIds());
  TempDir creds;
  // As systemd does it: JOURNAL_STREAM names the stream that standard output is.
  RunOptions o = options();
  o.wrapper = journalStreamWrapper();
  RunResult r = runChecked(o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "<3>config.json: \"pingfail\" is not an http or https URL\n");
  EXPECT_TRUE(r.out.find("\n<4>ping failed: " + dead + ": ") != std::string::npos) << r.out;

  creds.write("appsecret", "\n");
  o.env["CREDENTIALS_DIRECTORY"] = creds.path();
  r = runChecked(o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "<3>credential appsecret: empty\n");
}

}  // namespace
}  // namespace ddns::test
