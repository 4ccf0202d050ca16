// The real program with lookups that fail, and with several sources per family:
// the failure lines and how often they come, fall-over, agreement, refused ranges
// and configuration faults.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>

#include "sources/sources.h"
#include "http/client.h"
#include "support/test_ca.h"
#include "support/updater_env.h"

namespace ddns::test {
namespace {

using sources::FamilySources;
using sources::LookupReport;
using sources::lookUpFamily;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// `text` as a regular expression that matches it alone.
std::string literal(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

class Sources : public UpdaterTest {};

// A lookup that fails prints one line per run for as long as it fails the same way;
// after a success, or failing another way, it prints again.
TEST_F(Sources, FailedLookupPrintsOneLinePerKindOfFailure) {
  HttpReply page;
  page.body = "<html><body>captive portal</body></html>";
  HttpReply missing;
  missing.status = 404;
  missing.body = "not here";
  HttpReply v6answer;
  v6answer.body = "2001:db8::7";
  HttpReply v4answer;
  v4answer.body = "203.0.113.9";
  const std::optional<HttpReply> ok;  // the stand-in's own address
  const std::string closed = "http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort()) + "/v4";
  const std::string refusedReason = "Failed to connect to 127\\.0\\.0\\.1 port \\d+ after \\d+ ms: "
                                    "(Couldn't connect to server|Connection refused)";
  const std::string v4 = literal("IPv4 lookup failed: " + lookupOrigin() + ": ");
  const std::string v6 = literal("IPv6 lookup failed: " + lookupOrigin("/v6") + ": ");
  const std::string portal = literal("not an IPv4 address: \"<html><body>captive portal</body></html>\"");
  struct Case {
    const char* what;
    bool ipv6;
    std::string url;                             // "" : the stand-in
    std::vector<std::optional<HttpReply>> passes;  // one reply per pass
    std::vector<std::string> lines;              // patterns of the lines printed
    int status;
  };
  const std::vector<Case> cases = {
      {"connection refused", false, closed, {ok, ok, ok},
       {"IPv4 lookup failed: http://127\\.0\\.0\\.1:\\d+: " + refusedReason}, 3},
      {"404 again after a success", false, "", {missing, ok, missing}, {v4 + "status 404", v4 + "status 404"}, 3},
      {"an HTML page, twice", false, "", {page, page, ok}, {v4 + portal}, 0},
      {"the other family, again after a success", false, "", {v6answer, ok, v6answer},
       {v4 + "not an IPv4 address: \"2001:db8::7\"", v4 + "not an IPv4 address: \"2001:db8::7\""}, 3},
      {"IPv6 answered with IPv4", true, "", {v4answer, v4answer, v4answer},
       {v6 + "not an IPv6 address: \"203\\.0\\.113\\.9\""}, 3},
      {"another kind of failure", false, "", {missing, page, page}, {v4 + "status 404", v4 + portal}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = baseConfig();
    config["loop"] = int(c.passes.size());
    config["ipv4"] = c.ipv6 ? 0 : 1;
    config["ipv6"] = c.ipv6 ? 1 : 0;
    if (!c.url.empty()) config["ipv4host"] = c.url;
    writeConfig(config);
    writeState(knownIds("198.51.100.1", "2001:db8::1"));
    if (c.url.empty()) {
      for (const auto& reply : c.passes) lookup_.queue(reply.value_or(HttpReply{}));
    }
    const auto r = run();
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), c.lines.size()) << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.lines[i]))) << lines[i] << "\n  !~ " << c.lines[i];
    }
    // The last pass decides the status; a failed lookup sends nothing.
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
  }
}

// Lookup services on 127.0.0.1 and ::1 that answer each path with a reply of its own
// (404 for a path not set) and keep the paths asked, in order.
class PathLookups {
 public:
  PathLookups()
      : v4_([this](const HttpRequest& r) { return answer(r); }),
        v6_([this](const HttpRequest& r) { return answer(r); }, true) {}
  ~PathLookups() {
    v4_.stop();
    v6_.stop();
  }
  void set(const std::string& path, const std::string& body, int status = 200) {
    std::lock_guard lock(mutex_);
    HttpReply reply;
    reply.status = status;
    reply.body = body;
    replies_[path] = reply;
  }
  // `path` answers 302 to `location`.
  void redirect(const std::string& path, const std::string& location) {
    std::lock_guard lock(mutex_);
    HttpReply reply;
    reply.status = 302;
    reply.headers = {{"Location", location}};
    replies_[path] = reply;
  }
  std::string url(const std::string& path, bool ipv6 = false) const { return (ipv6 ? v6_ : v4_).url() + path; }
  std::string origin(bool ipv6 = false) const { return (ipv6 ? v6_ : v4_).url(); }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return std::exchange(asked_, {});
  }

 private:
  HttpReply answer(const HttpRequest& r) {
    std::lock_guard lock(mutex_);
    asked_.push_back(r.target);
    const auto at = replies_.find(r.target);
    if (at != replies_.end()) return at->second;
    HttpReply missing;
    missing.status = 404;
    return missing;
  }
  std::mutex mutex_;
  std::map<std::string, HttpReply> replies_;
  std::vector<std::string> asked_;
  LoopbackServer v4_, v6_;
};

TEST_F(Sources, FallOverAndAgreement) {
  PathLookups lookups;
  lookups.set("/x", "203.0.113.10\n");
  lookups.set("/x2", "203.0.113.10");
  lookups.set("/y", "198.51.100.7");
  lookups.set("/y2", " 198.51.100.7");
  lookups.set("/z", "192.0.2.5");
  lookups.set("/html", "<html>203.0.113.10</html>");
  lookups.set("/404", "203.0.113.10", 404);
  lookups.set("/v6", "2001:db8::7");
  lookups.set("/v6long", "2001:0db8:0:0::0007");
  const std::string dead = "http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort()) + "/dead";
  const std::string o = lookups.origin();
  struct Case {
    const char* what;
    bool ipv6;
    int agree;
    std::vector<std::string> sources;  // paths, or a whole URL
    std::vector<std::string> asked;    // paths asked, in order
    std::string published;             // "" : nothing sent
    std::vector<std::string> lines;    // patterns of the lines printed
  };
  const std::vector<Case> cases = {
      {"fall-over past a dead, a 404 and an HTML source", false, 1, {dead, "/404", "/html", "/x", "/y"},
       {"/404", "/html", "/x"}, "203.0.113.10",
       {"IPv4 lookup failed: http://127\\.0\\.0\\.1:\\d+: Failed to connect to .*",
        literal("IPv4 lookup failed: " + o + ": status 404"),
        literal("IPv4 lookup failed: " + o + ": not an IPv4 address: \"<html>203.0.113.10</html>\"")}},
      {"two agree: the third is not asked", false, 2, {"/x", "/x2", "/y"}, {"/x", "/x2"}, "203.0.113.10", {}},
      {"two disagree, the third decides", false, 2, {"/x", "/y", "/y2"}, {"/x", "/y", "/y2"}, "198.51.100.7", {}},
      {"all three disagree", false, 2, {"/x", "/y", "/z"}, {"/x", "/y", "/z"}, "",
       {literal("IPv4 sources disagree: #1 " + o + " 203.0.113.10, #2 " + o + " 198.51.100.7, #3 " + o +
                " 192.0.2.5")}},
      {"a failure among disagreeing answers", false, 2, {"/x", "/404", "/y"}, {"/x", "/404", "/y"}, "",
       {literal("IPv4 lookup failed: " + o + ": status 404"),
        literal("IPv4 sources disagree: #1 " + o + " 203.0.113.10, #2 " + o + " failed, #3 " + o +
                " 198.51.100.7")}},
      {"numbered as written: an empty text keeps its place", false, 2, {"/x", "", "/y"}, {"/x", "/y"}, "",
       {literal("IPv4 sources disagree: #1 " + o + " 203.0.113.10, #3 " + o + " 198.51.100.7")}},
      {"only one of two needed gave an address", false, 2, {"/x", "/404"}, {"/x", "/404"}, "",
       {literal("IPv4 lookup failed: " + o + ": status 404"),
        literal("IPv4 sources: only 1 of 2 needed gave an address: #1 " + o + " 203.0.113.10, #2 " + o +
                " failed")}},
      {"no agreement is left possible: the rest is not asked", false, 3, {"/404", "/x", "/x2"}, {"/404"}, "",
       {literal("IPv4 lookup failed: " + o + ": status 404")}},
      {"IPv6 answers compared as addresses", true, 2, {"/v6", "/v6long"}, {"/v6", "/v6long"}, "2001:db8::7", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = baseConfig();
    config["ipv4"] = c.ipv6 ? 0 : 1;
    config["ipv6"] = c.ipv6 ? 1 : 0;
    config["agree"] = c.agree;
    auto& list = config[c.ipv6 ? "ipv6hosts" : "ipv4hosts"] = nlohmann::json::array();
    for (const auto& s : c.sources) list.push_back(s.starts_with("/") ? lookups.url(s, c.ipv6) : s);
    writeConfig(config);
    writeState(knownIds("198.51.100.1", "2001:db8::1"));
    const std::string id = c.ipv6 ? aaaaId_ : aId_;
    setValue(id, c.ipv6 ? "2001:db8::1" : "198.51.100.1");
    const int updatesBefore = dns_.count("UpdateDomainRecord");
    const auto r = run();
    EXPECT_EQ(lookups.asked(), c.asked);
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), c.lines.size()) << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.lines[i]))) << lines[i] << "\n  !~ " << c.lines[i];
    }
    if (c.published.empty()) {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(dns_.count("UpdateDomainRecord"), updatesBefore);
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(value(id), c.published);
      EXPECT_EQ(c.ipv6 ? state().Ipv6 : state().Ipv4, c.published);
    }
  }
}

// Spellings of one service count once: a second spelling is not asked, and an answer
// that came from another source's URL after a redirect counts for that source. So two
// of them never make `agree` 2 on their own; each is told once per run.
TEST_F(Sources, SpellingsOfOneServiceCountOnce) {
  PathLookups lookups;
  lookups.set("/x", "203.0.113.10");
  lookups.set("/y", "198.51.100.7");
  lookups.redirect("/r", "/x");
  const std::string o = lookups.origin();
  const std::string shouting = "HTTP" + o.substr(4) + "/x#top";  // http://127.0.0.1:PORT/x
  const auto warning = [](int n, int m) {
    return literal("config.json: \"ipv4hosts\" source " + std::to_string(n) + " is the same service as source " +
                   std::to_string(m) + "; it counts once");
  };
  const std::string disagree = "IPv4 sources disagree: .*";
  struct Case {
    const char* what;
    std::vector<std::string> sources;  // paths, or a whole URL
    std::vector<std::string> asked;    // paths asked in one pass, in order
    std::vector<std::string> lines;    // patterns of the lines printed
  };
  const std::vector<Case> cases = {
      {"another spelling of a URL is not asked", {"/x", shouting, "/y"}, {"/x", "/y"}, {warning(2, 1), disagree}},
      {"a redirect to a later source's URL: that one is not asked", {"/r", "", "/x", "/y"}, {"/r", "/x", "/y"},
       {warning(3, 1), disagree}},
      {"a redirect to an earlier source's URL adds nothing", {"/x", "/r", "/y"}, {"/x", "/r", "/x", "/y"},
       {warning(2, 1), disagree}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = baseConfig();
    config["loop"] = 2;
    config["agree"] = 2;
    auto& list = config["ipv4hosts"] = nlohmann::json::array();
    for (const auto& s : c.sources) list.push_back(s.starts_with("/") ? lookups.url(s) : s);
    writeConfig(config);
    writeState(knownIds("198.51.100.1"));
    setValue(aId_, "198.51.100.1");
    const auto r = run();
    std::vector<std::string> twice = c.asked;
    twice.insert(twice.end(), c.asked.begin(), c.asked.end());
    EXPECT_EQ(lookups.asked(), twice);
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), c.lines.size()) << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.lines[i]))) << lines[i] << "\n  !~ " << c.lines[i];
    }
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(dns_.count("UpdateDomainRecord"), 0);
    EXPECT_EQ(value(aId_), "198.51.100.1");
  }
}

// An https source answers over TLS or not at all: its redirect to http fails the source,
// and the plain answer is never asked for. An http source may move to https.
TEST_F(Sources, AnHttpsSourceIsNeverRedirectedToHttp) {
  std::string error;
  auto ca = TestCa::create(&error);
  ASSERT_TRUE(ca) << error;
  LoopbackServer tlsLookup([this](const HttpRequest& r) { return lookup_.handle(r); }, false, ca->serverFiles());
  const std::string tlsLookupUrl = "https://localhost:" + std::to_string(tlsLookup.port());
  const auto redirectTo = [](std::string base) {
    return [base](const HttpRequest& r) {
      HttpReply moved;
      moved.status = 302;
      moved.headers = {{"Location", base + r.target}};
      return moved;
    };
  };
  const std::string plainLookup = lookupOrigin();
  LoopbackServer tlsToPlain(redirectTo(plainLookup), false, ca->serverFiles());
  LoopbackServer plainToTls(redirectTo(tlsLookupUrl));
  const std::string tlsToPlainUrl = "https://localhost:" + std::to_string(tlsToPlain.port());
  struct Case {
    const char* what;
    std::string source;
    std::string out;
    int status;
    std::string published;
  } cases[] = {
      {"https to http", tlsToPlainUrl + "/v4",
       "IPv4 lookup failed: " + tlsToPlainUrl + ": redirect to another scheme (http) not followed\n", 3,
       "198.51.100.1"},
      {"http to https", plainToTls.url() + "/v4", "", 0, "203.0.113.7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = baseConfig();
    config["ipv4host"] = c.source;
    writeConfig(config);
    writeState(knownIds());
    setValue(aId_, "198.51.100.1");
    const int asked = lookup_.count();
    const auto r = run({{"SSL_CERT_FILE", ca->caFile()}});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(value(aId_), c.published);
    EXPECT_EQ(lookup_.count() - asked, c.status == 0 ? 1 : 0);
  }
}

// A first source that takes the connection and never answers has half of the family's
// 60 s, not all of it: the second is still asked, in time, and its address published.
TEST_F(Sources, StalledFirstSourceLeavesTheSecondItsShare) {
  HttpReply stall;
  stall.stall = true;
  lookup_.queue(stall);
  auto config = baseConfig();
  config["ipv4hosts"] = {lookup_.url("/v4"), lookup_.url("/v4b")};
  writeConfig(config);
  writeState(knownIds());
  const RunResult r = run({}, std::chrono::seconds(90));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_GE(r.elapsed, std::chrono::seconds(29));
  EXPECT_LT(r.elapsed, std::chrono::seconds(35));
  EXPECT_TRUE(std::regex_match(r.out, std::regex(literal("IPv4 lookup failed: " + lookupOrigin() + ": ") +
                                                 "Operation timed out after (299\\d{2}|30\\d{3}) milliseconds "
                                                 "with 0 bytes received\n")))
      << r.out;
  EXPECT_EQ(lookup_.targets(), (std::vector<std::string>{"/v4", "/v4b"}));
  EXPECT_EQ(value(aId_), "203.0.113.7");
  EXPECT_EQ(state().Ipv4, "203.0.113.7");
}

// On the journal's stream a failed source's line is a warning when another source gave
// the family's address, else a failure, as is a disagreement.
TEST_F(Sources, JournalPriorityOfTheLookupLines) {
  PathLookups lookups;
  lookups.set("/x", "203.0.113.10");
  lookups.set("/y", "198.51.100.7");
  const std::string origin = lookups.origin();
  struct Case {
    const char* what;
    std::vector<std::string> sources;
    int agree;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"found through the next source", {"/404", "/x"}, 1, "<4>IPv4 lookup failed: " + origin + ": status 404\n"},
      {"not found", {"/404"}, 1, "<3>IPv4 lookup failed: " + origin + ": status 404\n"},
      {"disagreement", {"/x", "/y"}, 2,
       "<3>IPv4 sources disagree: #1 " + origin + " 203.0.113.10, #2 " + origin + " 198.51.100.7\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = baseConfig();
    config["agree"] = c.agree;
    config["ipv4hosts"] = nlohmann::json::array();
    for (const auto& s : c.sources) config["ipv4hosts"].push_back(lookups.url(s));
    writeConfig(config);
    writeState(knownIds());
    RunOptions withJournal = options();
    // JOURNAL_STREAM names standard output, as systemd sets it.
    withJournal.wrapper = journalStreamWrapper();
    const auto r = runChecked(withJournal);
    EXPECT_EQ(r.out, c.out);
  }
}

// Addresses on both sides of the edges of the refused ranges, and whether they are
// published with "private" unset. Some the kernel puts on no interface as an address
// of global scope (loopback, multicast, link-local and site-local IPv6): those are
// asked of a lookup service only.
struct RangeEdge {
  const char* address;
  bool published;
  bool onInterface = true;
};
const RangeEdge kRangeEdges[] = {
    {"0.1.2.3", false},          {"1.0.0.1", true},
    {"9.255.255.255", true},     {"10.0.0.0", false},       {"10.255.255.255", false},  {"11.0.0.0", true},
    {"100.63.255.255", true},    {"100.64.0.0", false},     {"100.127.255.255", false}, {"100.128.0.0", true},
    {"127.0.0.1", false},        {"128.0.0.1", true},
    {"169.254.0.1", false},      {"169.255.0.1", true},
    {"172.15.255.255", true},    {"172.16.0.0", false},     {"172.31.255.255", false},  {"172.32.0.0", true},
    {"192.0.0.8", false},        {"192.0.1.0", true},       {"192.0.2.1", true},
    {"192.168.0.1", false},      {"192.169.0.1", true},
    {"198.17.255.255", true},    {"198.18.0.0", false},     {"198.19.255.255", false},  {"198.20.0.1", true},
    {"198.51.100.7", true},      {"203.0.113.7", true},
    {"223.255.255.255", true},   {"224.0.0.1", false},      {"240.0.0.1", false},       {"255.255.255.255", false},

    {"::1", false, false},       {"::2", false},
    {"::ffff:198.51.100.1", false},  // IPv4-mapped
    {"::ffff:0:c633:6401", false},   // IPv4-translated
    {"64:ff9a:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"64:ff9b::a00:1", false},       // translation of a private IPv4 address
    {"64:ff9b::c633:6401", false},   // ... and of a public one
    {"64:ff9b::1:0:0", true},
    {"64:ff9b:1::1", false},         {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", false},  {"64:ff9b:2::", true},
    {"100::1", false},               {"100:0:0:1::1", true},
    {"2000:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"2001::1", true},                                   // Teredo
    {"2001:0:ffff:ffff:ffff:ffff:ffff:ffff", true},
    {"2001:1::1", false},            {"2001:2::1", false},  // benchmarking
    {"2001:20::1", false},                                 // ORCHIDv2
    {"2001:1ff:ffff:ffff:ffff:ffff:ffff:ffff", false}, {"2001:200::1", true},
    {"2001:db8::5", true},                                 // documentation
    {"2002::1", false},              // 6to4 of 0.0.0.0
    {"2002:9ff:ffff::1", true},      {"2002:a00:1::1", false}, {"2002:aff:ffff::1", false}, {"2002:b00::1", true},
    {"2002:7f00:1::1", false},       {"2002:c0a8:101::1", false}, {"2002:6440::1", false}, {"2002:6480::1", true},
    {"2002:c633:6401::1", true},     // 6to4 of a documentation address
    {"2002:e000::1", false},         {"2003::1", true},
    {"3fff::1", true},               {"3fff:fff:ffff:ffff:ffff:ffff:ffff:ffff", true},  // documentation
    {"5f00::1", false},              {"5f00:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false}, {"5f01::1", true},
    {"fc00::1", false},              {"fd00::1", false},    {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
    {"fe80::1", false, false},       {"fec0::1", false, false}, {"ff02::1", false, false},
};

bool isIpv6(const char* address) { return std::strchr(address, ':') != nullptr; }

// Addresses that cannot be a host's public address are refused from any source,
// unless "private" is 1; the documentation ranges pass.
TEST_F(Sources, RangesThatCannotBePublicAreRefused) {
  struct Case {
    const char* answer;
    int privateValue;  // -1: not set
    bool published;
  };
  std::vector<Case> cases = {
      {"10.0.0.7", 1, true},          {"fd00::1", 1, true},         {"2002:a00:1::1", 1, true},
      {"64:ff9b::a00:1", 1, true},    {"10.0.0.7", 2, false},       {"10.0.0.7", 0, false},
  };
  for (const RangeEdge& e : kRangeEdges) cases.push_back({e.address, -1, e.published});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + " private " + std::to_string(c.privateValue));
    const bool ipv6 = isIpv6(c.answer);
    auto config = baseConfig();
    config["ipv4"] = ipv6 ? 0 : 1;
    config["ipv6"] = ipv6 ? 1 : 0;
    if (c.privateValue >= 0) config["private"] = c.privateValue;
    writeConfig(config);
    writeState(knownIds("198.51.100.1", "2001:db8::1"));
    const std::string id = ipv6 ? aaaaId_ : aId_;
    const std::string old = ipv6 ? "2001:db8::1" : "198.51.100.1";
    setValue(id, old);
    HttpReply reply;
    reply.body = c.answer;
    lookup_.queue(reply);
    const auto r = run();
    if (c.published) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(value(id), c.answer);
    } else {
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, std::string(ipv6 ? "IPv6" : "IPv4") + " lookup failed: " +
                           lookupOrigin(ipv6 ? "/v6" : "/v4") + ": not a public address: " + c.answer + "\n");
      EXPECT_EQ(value(id), old);
    }
  }
}

// The suffix replaces the last 64 bits of the address a lookup service answered.
TEST_F(Sources, SuffixBehindTheAnsweredPrefix) {
  const struct {
    const char* suffix;
    const char* answer;
    const char* published;  // "" : nothing sent
  } cases[] = {
      {"::1a2b:3c4d:5e6f:7081", "2001:0db8:0005:0006:0000:0000:0000:0007", "2001:db8:5:6:1a2b:3c4d:5e6f:7081"},
      // Of a whole address only the last 64 bits count.
      {"2001:db8:ffff:ffff::abcd", "2001:0db8:0005:0006:0000:0000:0000:0007", "2001:db8:5:6::abcd"},
      // The answer is public, the address made from it is not.
      {"::1", "::1:2:3:4", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    auto config = baseConfig();
    config["ipv4"] = 0;
    config["ipv6"] = 1;
    config["ipv6suffix"] = c.suffix;
    writeConfig(config);
    writeState(knownIds("198.51.100.1", "2001:db8::1"));
    setValue(aaaaId_, "2001:db8::1");
    HttpReply reply;
    reply.body = c.answer;
    lookup_.queue(reply);
    const auto r = run();
    if (*c.published) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(value(aaaaId_), c.published);  // in canonical form
      EXPECT_EQ(state().Ipv6, c.published);
    } else {
      EXPECT_EQ(r.out, "IPv6 lookup failed: " + lookupOrigin("/v6") + ": not a public address: ::1\n");
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(value(aaaaId_), "2001:db8::1");
    }
  }
}

// The stored address and the one looked up are compared as addresses: another way of
// writing the same one is no change.
TEST_F(Sources, StoredAddressIsComparedAsAnAddress) {
  auto config = baseConfig();
  config["ipv4"] = 0;
  config["ipv6"] = 1;
  writeConfig(config);
  writeState(knownIds("198.51.100.1", "2001:0db8:0000::0007"));
  const auto r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dns_.count("*"), 0);
  EXPECT_EQ(lookup_.count(), 1);
}

// A configuration fault of an enabled family prints its line once; that family is not
// looked up and nothing is sent for it.
TEST_F(Sources, ConfigurationFaults) {
  const std::string a = lookup_.url("/v4"), a6 = lookup_.url("/v6"), b6 = lookup_.url("/v6b");
  std::vector<std::string> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(lookup_.url("/v4") + "?n=" + std::to_string(i));
  struct Case {
    const char* what;
    nlohmann::json settings;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"agree 0, both families: one line", {{"ipv6", 1}, {"agree", 0}}, "config.json: \"agree\" is 0\n"},
      {"agree -1", {{"agree", -1}}, "config.json: \"agree\" is -1\n"},
      {"agree above the sources", {{"ipv4", 0}, {"ipv6", 1}, {"agree", 3}, {"ipv6hosts", {a6, b6}}},
       "config.json: \"agree\" is 3, but IPv6 has 2 sources\n"},
      {"a source listed twice counts once", {{"agree", 2}, {"ipv4hosts", {a, a}}},
       "config.json: \"agree\" is 2, but IPv4 has 1 source\n"},
      {"nine sources", {{"ipv4hosts", nine}}, "config.json: \"ipv4hosts\" has 9 sources, at most 8\n"},
      {"a suffix that is no IPv6 address", {{"ipv4", 0}, {"ipv6", 1}, {"ipv6suffix", "::1a2b:zz"}},
       "config.json: \"ipv6suffix\" is not an IPv6 address\n"},
      {"a suffix without host bits", {{"ipv4", 0}, {"ipv6", 1}, {"ipv6suffix", "::"}},
       "config.json: \"ipv6suffix\" leaves no host part\n"},
      {"... whatever its first 64 bits", {{"ipv4", 0}, {"ipv6", 1}, {"ipv6suffix", "ffff::"}},
       "config.json: \"ipv6suffix\" leaves no host part\n"},
      {"... with a bit just above them", {{"ipv4", 0}, {"ipv6", 1}, {"ipv6suffix", "::1:0:0:0:0"}},
       "config.json: \"ipv6suffix\" leaves no host part\n"},
      {"no source at all", {{"ipv4host", ""}}, "config.json: \"ipv4host\" is empty\n"},
      // A family's own agreement is named when it is the one at fault.
      {"ipv6agree above IPv6's sources", {{"ipv4", 0}, {"ipv6", 1}, {"ipv6agree", 2}},
       "config.json: \"ipv6agree\" is 2, but IPv6 has 1 source\n"},
      {"ipv4agree and ipv6agree 0: a line each", {{"ipv6", 1}, {"ipv4agree", 0}, {"ipv6agree", 0}},
       "config.json: \"ipv4agree\" is 0\nconfig.json: \"ipv6agree\" is 0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = baseConfig();
    config["loop"] = 2;  // the line still comes once
    for (const auto& [key, value] : c.settings.items()) config[key] = value;
    writeConfig(config);
    writeState(knownIds("198.51.100.1", "2001:db8::1"));
    const int before = lookup_.count();
    const auto r = run();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(lookup_.count(), before);
    EXPECT_EQ(dns_.count("UpdateDomainRecord"), 0);
  }
  // A fault of a family that is off says nothing.
  auto config = baseConfig();
  config["ipv6hosts"] = nine;
  writeConfig(config);
  auto r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  // Nor does an agree that a family's own agreement takes the place of.
  config = baseConfig();
  config["agree"] = 2;
  config["ipv4agree"] = 1;
  writeConfig(config);
  setValue(aId_, "198.51.100.1");
  writeState(knownIds());
  r = run();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(value(aId_), "203.0.113.7");
}

// Interfaces in a network namespace of this test's own (the thread that runs the test,
// the stand-ins it starts and the program it runs share it; it goes with the test's
// process), on three veth pairs:
// - ddt0: global, deprecated, link-local, unique local and 6to4 (of a private IPv4
//   address) IPv6 addresses of different lifetimes, and a secondary IPv4 address;
//   ddt1: a point-to-point IPv4 address and no global IPv6 one;
// - ddt2: no address of its own (the range edges are put on it one by one); ddt3: a
//   unique local IPv6 address and private IPv4 ones, one of them secondary;
// - ddt4, down (its IPv6 addresses stay tentative): a tentative, a deprecated and a
//   unique local IPv6 address, a private and a public primary IPv4 address.
class InterfaceSources : public UpdaterTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "making a network namespace with interfaces needs root";
    if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace here: " << std::strerror(errno);
    const char* const commands[] = {
        "ip link set lo up",
        "ip link add ddt0 type veth peer name ddt1",
        "ip link add ddt2 type veth peer name ddt3",
        "ip link add ddt4 type veth peer name ddt5",
        "ip link set ddt0 up",
        "ip link set ddt1 up",
        "ip link set ddt2 up",
        "ip link set ddt3 up",
        "ip link property add dev ddt0 altname ddt0-alt",
        "ip -6 addr add 2001:db8:1::5/64 dev ddt0 nodad preferred_lft 300 valid_lft 1200",
        "ip -6 addr add 2001:db8:1::30/64 dev ddt0 nodad preferred_lft 900 valid_lft 900",
        "ip -6 addr add 2001:db8:1::40/64 dev ddt0 nodad preferred_lft 0 valid_lft 2000",
        "ip -6 addr add fe80::99/64 dev ddt0 nodad",
        "ip -6 addr add fd00::1/64 dev ddt0 nodad",
        "ip -6 addr add 2002:a00:1::1/64 dev ddt0 nodad",
        "ip addr add 203.0.113.5/24 dev ddt0",
        "ip addr add 203.0.113.6/24 dev ddt0",
        "ip addr add 192.0.2.1 peer 192.0.2.2 dev ddt1",
        "ip -6 addr add fd00:3::1/64 dev ddt3 nodad",
        "ip addr add 10.3.0.1/24 dev ddt3",
        "ip addr add 10.3.0.2/24 dev ddt3",
        "ip -6 addr add 2001:db8:4::1/64 dev ddt4",
        "ip -6 addr add 2001:db8:4::2/64 dev ddt4 preferred_lft 0 valid_lft 900",
        "ip -6 addr add fd00:4::1/64 dev ddt4 nodad",
        "ip addr add 10.4.0.1/24 dev ddt4",
        "ip addr add 198.51.100.4/24 dev ddt4",
    };
    for (const char* command : commands) {
      const std::string quiet = std::string(command) + " 2>&1";
      ASSERT_EQ(std::system(quiet.c_str()), 0) << command;
    }
    UpdaterTest::SetUp();
  }
};

TEST_F(InterfaceSources, AddressesOfInterfaces) {
  struct Case {
    const char* what;
    bool ipv6;
    std::vector<std::string> sources;
    nlohmann::json settings;
    std::string published;  // "" : nothing sent
    std::string out;
  };
  const std::vector<Case> cases = {
      // The refused unique local and 6to4 addresses live forever, but are passed over.
      {"IPv6: the longest preferred lifetime among the global, public, not deprecated", true, {"iface:ddt0"}, {},
       "2001:db8:1::30", ""},
      {"IPv6 with private addresses allowed: a public one still before those that live forever", true,
       {"iface:ddt0"}, {{"private", 1}}, "2001:db8:1::30", ""},
      {"IPv6 with private addresses allowed: a unique local one when there is no other", true, {"iface:ddt3"},
       {{"private", 1}}, "fd00:3::1", ""},
      {"IPv6 with a suffix", true, {"iface:ddt0"}, {{"ipv6suffix", "::1a2b:3c4d:5e6f:7081"}},
       "2001:db8:1:0:1a2b:3c4d:5e6f:7081", ""},
      {"IPv6: only link-local", true, {"iface:ddt1"}, {}, "",
       "IPv6 lookup failed: iface:ddt1: no global IPv6 address on ddt1\n"},
      {"IPv6: none usable, the kinds in order", true, {"iface:ddt4"}, {}, "",
       "IPv6 lookup failed: iface:ddt4: no usable IPv6 address on ddt4 (skipped: 1 deprecated, 1 tentative, "
       "1 refused)\n"},
      {"IPv6: only a unique local address", true, {"iface:ddt3"}, {}, "",
       "IPv6 lookup failed: iface:ddt3: no usable IPv6 address on ddt3 (skipped: 1 refused)\n"},
      {"IPv4: the primary address, not the secondary", false, {"iface:ddt0"}, {}, "203.0.113.5", ""},
      {"IPv4 on a point-to-point link: the local end", false, {"iface:ddt1"}, {}, "192.0.2.1", ""},
      {"IPv4: the first primary address that is public", false, {"iface:ddt4"}, {}, "198.51.100.4", ""},
      {"IPv4 with private addresses allowed: the first primary address", false, {"iface:ddt4"}, {{"private", 1}},
       "10.4.0.1", ""},
      {"IPv4: none usable", false, {"iface:ddt3"}, {}, "",
       "IPv4 lookup failed: iface:ddt3: no usable IPv4 address on ddt3 (skipped: 1 secondary, 1 refused)\n"},
      {"IPv4: no address at all", false, {"iface:ddt2"}, {}, "",
       "IPv4 lookup failed: iface:ddt2: no global IPv4 address on ddt2\n"},
      {"a missing interface", false, {"iface:ddt9"}, {}, "",
       "IPv4 lookup failed: iface:ddt9: no interface ddt9\n"},
      {"fall-over from a missing interface", false, {"iface:ddt9", "iface:ddt0"}, {}, "203.0.113.5",
       "IPv4 lookup failed: iface:ddt9: no interface ddt9\n"},
      {"an alternative name is the same interface", false, {"iface:ddt0-alt", "iface:ddt9", "iface:ddt0"}, {},
       "203.0.113.5", "config.json: \"ipv4hosts\" source 3 is the same service as source 1; it counts once\n"},
      {"... which cannot agree with itself", true, {"iface:ddt0", "iface:ddt0-alt"}, {{"agree", 2}}, "",
       "config.json: \"agree\" is 2, but IPv6 has 1 source\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = baseConfig();
    config["ipv4"] = c.ipv6 ? 0 : 1;
    config["ipv6"] = c.ipv6 ? 1 : 0;
    config[c.ipv6 ? "ipv6hosts" : "ipv4hosts"] = c.sources;
    for (const auto& [key, value] : c.settings.items()) config[key] = value;
    writeConfig(config);
    writeState(knownIds("198.51.100.1", "2001:db8::1"));
    const std::string id = c.ipv6 ? aaaaId_ : aId_;
    const std::string old = c.ipv6 ? "2001:db8::1" : "198.51.100.1";
    setValue(id, old);
    const auto r = run();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.published.empty() ? 3 : 0);
    EXPECT_EQ(value(id), c.published.empty() ? old : c.published);
  }
  EXPECT_EQ(lookup_.count(), 0);  // no web service was asked
}

// An interface's failure line comes once while the same reasons rule its addresses out,
// whatever their counts, and again when the reasons change.
TEST_F(InterfaceSources, FailureLineComesAgainWhenTheReasonsChange) {
  http::Client client(http::lookupSettings({}));
  FamilySources sources;
  sources.sources = {"iface:ddt4"};
  LookupReport report;
  const auto pass = [&] {
    testing::internal::CaptureStdout();
    report.report(lookUpFamily(client, sources, AF_INET6), AF_INET6);
    return testing::internal::GetCapturedStdout();
  };
  EXPECT_EQ(pass(), "IPv6 lookup failed: iface:ddt4: no usable IPv6 address on ddt4 (skipped: 1 deprecated, "
                    "1 tentative, 1 refused)\n");
  ASSERT_EQ(std::system("ip -6 addr add 2001:db8:4::3/64 dev ddt4 2>&1"), 0);  // one more tentative
  EXPECT_EQ(pass(), "");
  ASSERT_EQ(std::system("ip -6 addr del fd00:4::1/64 dev ddt4 2>&1"), 0);
  EXPECT_EQ(pass(), "IPv6 lookup failed: iface:ddt4: no usable IPv6 address on ddt4 (skipped: 1 deprecated, "
                    "2 tentative)\n");
}

// The range edges put on an interface, one at a time, as its only address of the
// family: a refused one is passed over.
TEST_F(InterfaceSources, RangesThatCannotBePublicArePassedOver) {
  for (const RangeEdge& e : kRangeEdges) {
    if (!e.onInterface) continue;
    SCOPED_TRACE(e.address);
    const bool ipv6 = isIpv6(e.address);
    // IPv4 names the scope: the kernel would give 127.0.0.0/8 host scope.
    const std::string address = std::string(e.address) + (ipv6 ? "/128 dev ddt2 nodad" : "/32 dev ddt2 scope global");
    ASSERT_EQ(std::system(("ip addr add " + address + " 2>&1").c_str()), 0) << address;
    auto config = baseConfig();
    config["ipv4"] = ipv6 ? 0 : 1;
    config["ipv6"] = ipv6 ? 1 : 0;
    config[ipv6 ? "ipv6hosts" : "ipv4hosts"] = {"iface:ddt2"};
    writeConfig(config);
    writeState(knownIds("198.51.100.1", "2001:db8::1"));
    const std::string id = ipv6 ? aaaaId_ : aId_;
    const std::string old = ipv6 ? "2001:db8::1" : "198.51.100.1";
    setValue(id, old);
    const auto r = run();
    const std::string family = ipv6 ? "IPv6" : "IPv4";
    if (e.published) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.status, 0);
      unsigned char bytes[16];
      char canonical[INET6_ADDRSTRLEN] = {};
      ASSERT_EQ(inet_pton(ipv6 ? AF_INET6 : AF_INET, e.address, bytes), 1);
      inet_ntop(ipv6 ? AF_INET6 : AF_INET, bytes, canonical, sizeof canonical);
      EXPECT_EQ(value(id), canonical);
    } else {
      EXPECT_EQ(r.out, family + " lookup failed: iface:ddt2: no usable " + family +
                           " address on ddt2 (skipped: 1 refused)\n");
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(value(id), old);
    }
    ASSERT_EQ(std::system(("ip addr del " + address + " 2>&1").c_str()), 0) << address;
  }
}

// A network namespace of this test's own with its loopback interface alone: no route to
// any IPv6 address but ::1, and no IPv6 address beyond loopback and link-local ones
// until the test puts one on an interface of its own.
class NoIpv6Route : public UpdaterTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "making a network namespace needs root";
    if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace here: " << std::strerror(errno);
    ASSERT_EQ(std::system("ip link set lo up 2>&1"), 0);
    UpdaterTest::SetUp();
  }
};

// An IPv6 source that fails for want of a route says so, at the end of its line and of
// its --check row; one that another cause fails does not.
TEST_F(NoIpv6Route, FailureLineSaysSo) {
  const std::string hint = " (this machine has no IPv6 route; set \"ipv6\" to 0 if it has no IPv6)";
  struct Case {
    const char* what;
    const char* setup;  // a command before the run, or ""
    std::string source;
    std::string start;  // of the reason
    bool hinted;
  } cases[] = {
      {"no route to the address", "", "http://[2001:db8::99]/", "Failed to connect to 2001:db8::99 port 80", true},
      {"a name that does not resolve, no IPv6 address beyond the link", "", "http://nowhere.invalid/",
       "Could not resolve host: nowhere.invalid", true},
      {"a connection refused came from a host that was reached", "", "http://[::1]:1/",
       "Failed to connect to ::1 port 1", false},
      {"a name that does not resolve, an IPv6 address on an interface",
       "ip link add ddv0 type veth peer name ddv1 && ip link set ddv0 up && ip -6 addr add fd00:9::1/64 dev ddv0 nodad",
       "http://nowhere.invalid/", "Could not resolve host: nowhere.invalid", false},
      {"no route to the address, whatever addresses there are", "", "http://[2001:db8::99]/",
       "Failed to connect to 2001:db8::99 port 80", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (*c.setup) {
      ASSERT_EQ(std::system((std::string(c.setup) + " 2>&1").c_str()), 0) << c.setup;
    }
    auto config = baseConfig();
    config["ipv4"] = 0;
    config["ipv6"] = 1;
    config["loop"] = 2;  // the line still comes once
    config["ipv6host"] = c.source;
    writeConfig(config);
    writeState(knownIds("198.51.100.1", "2001:db8::1"));
    const auto r = run();
    EXPECT_EQ(r.status, 3);
    const std::string start = "IPv6 lookup failed: " + http::printableOrigin(c.source) + ": " + c.start;
    EXPECT_TRUE(r.out.starts_with(start)) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_EQ(r.out.ends_with(hint + "\n"), c.hinted) << r.out;

    RunOptions o = options();
    o.args = {"--check"};
    const auto check = runChecked(o);
    EXPECT_EQ(check.status, 3);
    EXPECT_EQ(check.out.find(hint + "\n") != std::string::npos, c.hinted) << check.out;
  }
  // IPv4 has no such line.
  auto config = baseConfig();
  config["ipv4host"] = "http://192.0.2.9/";
  writeConfig(config);
  const auto r = run();
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.out.starts_with("IPv4 lookup failed: http://192.0.2.9: Failed to connect to 192.0.2.9 port 80")) << r.out;
  EXPECT_EQ(r.out.find("IPv6 route"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ddns::test
