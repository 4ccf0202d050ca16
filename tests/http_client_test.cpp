// The HTTP layer against loopback servers: answers, redirects, bodies, time-outs, TLS,
// the pool, the headers on the wire, and the proxy rule (as a table, and end to end
// through a real tinyproxy in child processes, since the proxy variables are read once
// at start).
#include "http/client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/env_settings.h"
#include "http/options.h"
#include "support/http_helpers.h"
#include "support/loopback_server.h"
#include "support/run.h"
#include "support/scoped_env.h"
#include "support/test_ca.h"
#include "util/verbose.h"

namespace {

using namespace std::chrono_literals;
using ddns::http::IpFamily;
using ddns::http::Client;
using ddns::http::Result;
using ddns::http::Settings;
using ddns::test::HttpReply;
using ddns::test::HttpRequest;
using ddns::test::LoopbackServer;
using ddns::test::TestCa;

// ---- child mode ------------------------------------------------------------------
// Started by the proxy tests with DDNS_HTTP_CHILD_URLS set: make those requests (blank
// separated) with a fresh process environment, print one line per result, and end
// before any test runs. DDNS_HTTP_CHILD_THEN_HTTP_PROXY, when set, becomes HTTP_PROXY
// after the first request (the rule must not see it).
const bool kChildMode = [] {
  const char* urls = std::getenv("DDNS_HTTP_CHILD_URLS");
  if (!urls) return false;
  Settings s;
  s.connectTimeout = 5s;
  s.overallTimeout = 15s;
  s.environment = ddns::readEnvSettings().http;
  Client client(s);
  std::istringstream in(urls);
  std::string url;
  for (int i = 0; in >> url; ++i) {
    if (i == 1) {
      if (const char* later = std::getenv("DDNS_HTTP_CHILD_THEN_HTTP_PROXY"))
        ::setenv("HTTP_PROXY", later, 1);
    }
    const char* family = std::getenv("DDNS_HTTP_CHILD_FAMILY");
    Result r = client.get(url, {}, family && std::string_view(family) == "v6" ? IpFamily::V6 : IpFamily::Any);
    if (r.ok) std::printf("OK %ld %s\n", r.response.status, r.response.body.c_str());
    else std::printf("ERR %s\n", r.error.c_str());
  }
  std::fflush(stdout);
  std::_Exit(0);
}();

// ---- helpers ---------------------------------------------------------------------

using ddns::test::ScopedEnv;
using ddns::test::always;
using ddns::test::reply;
using ddns::test::shortSettings;
using ddns::test::withEnvironment;

template <class F>
double secondsOf(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A loopback port with nothing listening on it.
int deadPort() { return LoopbackServer::unusedPort(); }

// One client of the lookup's settings for the whole test program, as a run keeps one.
Client& lookupClient() {
  static Client* client = new Client(ddns::http::lookupSettings({}));
  return *client;
}

// ---- answers ---------------------------------------------------------------------

TEST(HttpClient, AnyAnswerComesBackUnchanged) {
  struct Case {
    int status;
    std::string body;
  } cases[] = {
      {500, "<html><body><h1>500 Internal Server Error</h1></body></html>\n"},
      {404, "not here"},
      {200, "2001:db8::1"},
      {200, "2001:db8::1\n"},
      {200, " 203.0.113.7 \r\n"},
      {200, ""},
      {200, std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    LoopbackServer server(always(reply(c.status, c.body)));
    Result r = lookupClient().get(server.url() + "/ip");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.response.status, c.status);
    EXPECT_EQ(r.response.body, c.body);
  }
}

TEST(HttpClient, UnusableUrlsFailWithoutARequest) {
  LoopbackServer server(always(reply(200, "x")));
  std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  const std::string urls[] = {
      "",
      "not a url",
      "ftp://" + hostPort + "/ip",
      "gopher://" + hostPort + "/",
      "file:///etc/hosts",
      "http://" + hostPort.substr(0, 4) + " " + hostPort.substr(4) + "/",
      "http:///ip",  // no host: must not become host "ip"
      "http:/ip",
      "https:ip",
      "//" + hostPort + "/ip",
  };
  for (const auto& url : urls) {
    Result r = lookupClient().get(url);
    EXPECT_FALSE(r.ok) << "[" << url << "]";
    EXPECT_EQ(r.error.rfind("GET", 0), 0u) << r.error;
    EXPECT_FALSE(r.error.empty());
  }
  EXPECT_EQ(server.connectionsAccepted(), 0);
  EXPECT_EQ(lookupClient().get("ftp://" + hostPort + "/ip").error,
            "GET ftp://" + hostPort + ": unsupported protocol scheme \"ftp\"");
  EXPECT_EQ(lookupClient().get("http:///ip").error, "GET http://: no host in URL");
}

// "/r/N" redirects to "/r/N-1"; "/r/0" answers.
HttpReply redirectChain(const HttpRequest& req) {
  int n = std::atoi(req.target.substr(3).c_str());
  if (n == 0) return reply(200, "end of chain");
  HttpReply r = reply(302, "moved");
  r.headers = {{"Location", "/r/" + std::to_string(n - 1)}};
  return r;
}

TEST(HttpClient, RedirectsAreFollowedForTenRequestsAtMost) {
  struct Case {
    int redirects;
    bool ok;
  } cases[] = {{1, true}, {9, true}, {10, false}, {25, false}};
  for (const auto& c : cases) {
    LoopbackServer server(redirectChain);
    Result r = lookupClient().get(server.url() + "/r/" + std::to_string(c.redirects));
    EXPECT_EQ(r.ok, c.ok) << c.redirects << " redirects: " << r.error;
    if (c.ok) {
      EXPECT_EQ(r.response.body, "end of chain");
      EXPECT_EQ(r.finalUrl, server.url() + "/r/0");  // the URL the answer came from
    } else {
      EXPECT_NE(r.error.find("stopped after 10 redirects"), std::string::npos) << r.error;
    }
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(std::min(c.redirects + 1, 10)));
    EXPECT_EQ(server.connectionsAccepted(), 1);  // the chain reuses its connection
  }
}

TEST(HttpClient, RedirectsAcrossOriginsCarryTheHeaders) {
  LoopbackServer target([](const HttpRequest&) { return reply(200, "there"); }, /*ipv6=*/true);
  LoopbackServer first([&](const HttpRequest&) {
    HttpReply r = reply(301, "");
    r.headers = {{"Location", target.url() + "/final?x=1"}};
    return r;
  });
  Client client(shortSettings());
  Result r = client.get(first.url() + "/start", {"X-Sdk-Client: test/1"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.response.body, "there");
  EXPECT_EQ(r.finalUrl, target.url() + "/final?x=1");
  ASSERT_EQ(target.requests().size(), 1u);
  EXPECT_EQ(target.requests()[0].target, "/final?x=1");
  EXPECT_EQ(target.requests()[0].header("X-Sdk-Client"), "test/1");
}

TEST(HttpClient, RedirectsThatCannotBeFollowed) {
  struct Case {
    const char* what;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    bool ok;  // true: the 3xx answer itself is the result
    std::string error;  // when not ok; "ORIGIN" stands for the server's
  } cases[] = {
      {"to another scheme", 302, {{"Location", "ftp://127.0.0.1/x"}}, false,
       "GET ftp://127.0.0.1: unsupported protocol scheme \"ftp\""},
      {"to an unparsable target", 302, {{"Location", "http://exa mple.com/"}}, false,
       "GET ORIGIN: redirect to an unusable target: invalid URL: Bad hostname"},
      {"without a target", 302, {}, true, ""},
      {"not a redirect kind", 300, {{"Location", "/elsewhere"}}, true, ""},
      {"not modified", 304, {{"Location", "/elsewhere"}}, true, ""},
  };
  for (const auto& c : cases) {
    HttpReply rep = reply(c.status, "");
    rep.headers = c.headers;
    LoopbackServer server(always(rep));
    Result r = Client(shortSettings()).get(server.url() + "/");
    EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.error;
    if (!c.ok) {
      std::string want = c.error;
      if (auto at = want.find("ORIGIN"); at != std::string::npos) want.replace(at, 6, server.url());
      EXPECT_EQ(r.error, want) << c.what;
    }
    if (c.ok) {
      EXPECT_EQ(r.response.status, c.status) << c.what;
    }
    EXPECT_EQ(server.requests().size(), 1u) << c.what;
  }
}

// A lookup's https URL stays https, an http one may become https; the heartbeat keeps
// the URL's scheme either way; a client of the defaults follows both. A redirect not
// followed sends nothing further.
TEST(HttpClient, RedirectsToAnotherScheme) {
  std::string error;
  auto ca = TestCa::create(&error);
  ASSERT_TRUE(ca) << error;
  std::string plainUrl, tlsUrl;
  auto handler = [&](const char* name) {
    return [&, name](const HttpRequest& req) {
      if (req.target == "/end") return reply(200, name);
      HttpReply r = reply(302, "");
      const std::string to = req.target == "/to-http"             ? plainUrl + "/end"
                             : req.target == "/to-https"           ? tlsUrl + "/end"
                             : req.target == "/via-https-to-http"  ? tlsUrl + "/to-http"
                                                                   : plainUrl + "/missing";
      r.headers = {{"Location", to}};
      return r;
    };
  };
  LoopbackServer plain(handler("plain"));
  LoopbackServer tls(handler("tls"), false, ca->serverFiles());
  plainUrl = plain.url();
  tlsUrl = tls.url();

  ddns::http::Environment trust;
  trust.certFile = ca->caFile();
  const Settings lookup = ddns::http::lookupSettings(trust);
  Settings keep = lookup;
  keep.schemeChanges = ddns::http::SchemeChanges::None;
  Settings any = lookup;
  any.schemeChanges = ddns::http::SchemeChanges::Any;
  struct Case {
    const char* what;
    const Settings& settings;
    std::string url;
    std::string result;  // the body, or the error with ORIGIN for the https server's
    std::size_t requests;  // of both servers together
  } cases[] = {
      {"lookup: https to http", lookup, tlsUrl + "/to-http",
       "GET ORIGIN: redirect to another scheme (http) not followed", 1},
      {"lookup: https to https to http", lookup, tlsUrl + "/via-https-to-http",
       "GET ORIGIN: redirect to another scheme (http) not followed", 2},
      {"lookup: https to https", lookup, tlsUrl + "/to-https", "tls", 2},
      {"lookup: http to https", lookup, plainUrl + "/to-https", "tls", 2},
      {"lookup: http to https and back", lookup, plainUrl + "/via-https-to-http", "plain", 3},
      {"heartbeat: http to https", keep, plainUrl + "/to-https",
       "GET " + plainUrl + ": redirect to another scheme (https) not followed", 1},
      {"heartbeat: https to http", keep, tlsUrl + "/to-http",
       "GET ORIGIN: redirect to another scheme (http) not followed", 1},
      {"defaults: https to http", any, tlsUrl + "/to-http", "plain", 2},
  };
  std::size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Client(c.settings).get(c.url);
    std::string want = c.result;
    if (auto at = want.find("ORIGIN"); at != std::string::npos) want.replace(at, 6, tlsUrl);
    EXPECT_EQ(r.ok ? r.response.body : r.error, want);
    const std::size_t now = plain.requests().size() + tls.requests().size();
    EXPECT_EQ(now - before, c.requests);
    before = now;
  }
}

// ---- bodies ----------------------------------------------------------------------

TEST(HttpClient, GzipIsAskedForAndDecoded) {
  HttpReply rep = reply(200, "198.51.100.23\n");
  rep.gzip = true;
  LoopbackServer server(always(rep));
  Result r = lookupClient().get(server.url() + "/");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.response.body, "198.51.100.23\n");
  EXPECT_EQ(server.requests().at(0).header("Accept-Encoding"), "gzip");
}

TEST(HttpClient, ABodyThatBreaksOffIsAFailure) {
  HttpReply cut = reply(200, std::string(1000, 'b'));
  cut.cutBodyAfter = 500;
  HttpReply dropped;
  dropped.drop = true;
  HttpReply chunked;
  chunked.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n10\r\nabc";
  chunked.close = true;
  HttpReply notHttp;
  notHttp.raw = "SSH-2.0-OpenSSH_9.2\r\n";
  notHttp.close = true;
  const std::pair<const char*, HttpReply> cases[] = {
      {"cut half-way", cut}, {"closed before the status line", dropped},
      {"chunk cut short", chunked}, {"not HTTP", notHttp}};
  for (const auto& [what, rep] : cases) {
    LoopbackServer server(always(rep));
    Result r = lookupClient().get(server.url() + "/");
    EXPECT_FALSE(r.ok) << what;
    EXPECT_TRUE(r.response.body.empty()) << what;
    EXPECT_FALSE(r.error.empty()) << what;
  }
}

TEST(HttpClient, TheLookupBoundsTheBodyAt64KiB) {
  const std::size_t kBound = 64 * 1024;
  EXPECT_EQ(ddns::http::lookupSettings({}).maxBodyBytes, kBound);
  EXPECT_EQ(ddns::http::lookupSettings({}).overallTimeout, 60s);
  {
    LoopbackServer server(always(reply(200, std::string(kBound, 'a'))));
    Result r = lookupClient().get(server.url() + "/");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.response.body.size(), kBound);
  }
  {
    LoopbackServer server(always(reply(200, std::string(kBound + 1, 'a'))));
    Result r = lookupClient().get(server.url() + "/");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("exceeds 65536 bytes"), std::string::npos) << r.error;
  }
  {
    // The bound applies to the decoded body: a small gzip member that unpacks to 1 MiB.
    HttpReply rep = reply(200, std::string(1 << 20, 'z'));
    rep.gzip = true;
    LoopbackServer server(always(rep));
    Result r = lookupClient().get(server.url() + "/");
    EXPECT_FALSE(r.ok);
  }
}

TEST(HttpClient, AnEndlessBodyIsCutAtOnce) {
  HttpReply rep;
  rep.bodyFill = 100'000'000;
  LoopbackServer server(always(rep));
  Result r;
  double took = secondsOf([&] { r = lookupClient().get(server.url() + "/"); });
  EXPECT_FALSE(r.ok);
  EXPECT_LT(took, 3.0);
  // Socket buffers hold a few MiB at most; reading on would have taken the lot.
  EXPECT_LT(server.bytesSent(), 20'000'000u);
}

// ---- time-outs -------------------------------------------------------------------

TEST(HttpClient, OverallTimeoutBoundsTheWholeExchange) {
  Settings s;
  s.overallTimeout = 1s;
  {
    HttpReply stall;
    stall.stall = true;
    LoopbackServer server(always(stall));
    Result r;
    double took = secondsOf([&] { r = Client(s).get(server.url() + "/"); });
    EXPECT_FALSE(r.ok);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 4.0);
  }
  {
    // Each request of the chain is quick enough; the chain as a whole is not.
    LoopbackServer server([](const HttpRequest& req) {
      HttpReply r = redirectChain(req);
      r.delay = 400ms;
      return r;
    });
    Result r;
    double took = secondsOf([&] { r = Client(s).get(server.url() + "/r/5"); });
    EXPECT_FALSE(r.ok);
    EXPECT_LT(took, 4.0);
    EXPECT_LT(server.requests().size(), 5u);
  }
}

TEST(HttpClient, TlsHandshakeTimeout) {
  // A plain TCP server never answers a TLS client hello.
  HttpReply stall;
  stall.stall = true;
  LoopbackServer plain(always(stall));
  Settings s;
  s.tlsHandshakeTimeout = 1s;
  Result r;
  double took = secondsOf([&] {
    r = Client(s).get("https://127.0.0.1:" + std::to_string(plain.port()) + "/");
  });
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("TLS handshake timeout"), std::string::npos) << r.error;
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 4.0);
}

TEST(HttpClient, TlsHandshakeLimitLeavesTheAnswerAlone) {
  std::string error;
  auto ca = TestCa::create(&error);
  ASSERT_TRUE(ca) << error;
  HttpReply slow = reply(200, "slow");
  slow.delay = 1500ms;
  LoopbackServer server(always(slow), false, ca->serverFiles());
  Settings s = shortSettings();
  s.environment.certFile = ca->caFile();
  s.tlsHandshakeTimeout = 1s;
  Client client(s);
  for (int i = 0; i < 2; ++i) {  // a new and a reused connection
    Result r = client.get(server.url() + "/");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.response.body, "slow");
  }
  EXPECT_EQ(server.connectionsAccepted(), 1);
}

TEST(HttpClient, ResponseHeaderTimeout) {
  HttpReply stall;
  stall.stall = true;
  HttpReply statusLineOnly;  // the status line comes, the rest of the head never does
  statusLineOnly.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  HttpReply slowButInTime = reply(200, "in time");
  slowButInTime.delay = 300ms;
  HttpReply slowBody = reply(200, "the body may take its time");
  slowBody.bodyDelay = 1500ms;
  struct Case {
    const char* what;
    HttpReply rep;
    bool ok;
  } cases[] = {{"no answer", stall, false},
               {"status line only", statusLineOnly, false},
               {"answer in time", slowButInTime, true},
               {"head in time, body later", slowBody, true}};
  Settings s = shortSettings();
  s.responseHeaderTimeout = 1s;
  for (const auto& c : cases) {
    LoopbackServer server(always(c.rep));
    Result r;
    double took = secondsOf([&] { r = Client(s).get(server.url() + "/"); });
    EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.error;
    if (!c.ok) {
      EXPECT_NE(r.error.find("timeout awaiting response headers"), std::string::npos) << r.error;
      EXPECT_GE(took, 0.9) << c.what;
      EXPECT_LT(took, 4.0) << c.what;
    }
  }
}

// ---- TLS -------------------------------------------------------------------------

TEST(HttpClient, Http2IsOfferedOverTlsOnlyWhenAsked) {
  if (!(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2)) {
    GTEST_SKIP() << "this libcurl has no HTTP/2 (the small build's)";
  }
  std::string error;
  auto ca = TestCa::create(&error);
  ASSERT_TRUE(ca) << error;
  LoopbackServer server(always(reply(200, "ok")), false, ca->serverFiles());
  ddns::http::Environment trust;
  trust.certFile = ca->caFile();
  Settings dnsLike = shortSettings();
  dnsLike.offerHttp2 = false;
  dnsLike.environment = trust;
  ASSERT_TRUE(Client(ddns::http::lookupSettings(trust)).get(server.url() + "/").ok);
  ASSERT_TRUE(Client(dnsLike).get(server.url() + "/").ok);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].alpn, "h2,http/1.1");
  EXPECT_EQ(reqs[1].alpn, "http/1.1");
}

// ---- libcurl's options -----------------------------------------------------------

// The --verbose lines written while `f` runs.
template <class F>
std::string verboseLinesOf(F&& f) {
  ddns::util::setVerbose(true);
  testing::internal::CaptureStderr();
  f();
  std::string lines = testing::internal::GetCapturedStderr();
  ddns::util::setVerbose(false);
  return lines;
}

// Every client of this scope finds option `name` unknown to libcurl.
class OptionRefused {
 public:
  explicit OptionRefused(std::string name) { ddns::http::failOptionForTests(std::move(name)); }
  ~OptionRefused() { ddns::http::failOptionForTests(""); }
};

// An option that keeps a bound, the protocols, TLS, trust or the proxy fails every
// exchange before a connection is made; another is gone without, with one --verbose line
// (per client for an option set once, per request for one set with every request).
TEST(HttpClient, AnOptionLibcurlRefuses) {
  struct Case {
    const char* option;
    bool required;
    int lines = 0;  // of an option gone without, for two requests
  } cases[] = {
      {"CURLOPT_TIMEOUT_MS", true},  // set with every request
      {"CURLOPT_CONNECTTIMEOUT_MS", true},
      {"CURLOPT_WRITEFUNCTION", true},  // it keeps the body's bound
      {"CURLOPT_PROTOCOLS_STR", true},
      {"CURLOPT_SSL_VERIFYPEER", true},
      {"CURLOPT_CAINFO", true},
      {"CURLOPT_PROXY", true},
      {"CURLMOPT_MAXCONNECTS", true},  // on the multi handle
      {"CURLOPT_ACCEPT_ENCODING", false, 1},
      {"CURLMOPT_PIPELINING", false, 1},
      {"CURLOPT_USERAGENT", false, 2},
  };
  ddns::http::Environment roots;
  roots.certFile = "/nonexistent/ca.pem";  // so that CURLOPT_CAINFO is set
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string unknown = std::string_view(c.option).starts_with("CURLMOPT_")
                                    ? curl_multi_strerror(CURLM_UNKNOWN_OPTION)
                                    : curl_easy_strerror(CURLE_UNKNOWN_OPTION);
    const OptionRefused refused(c.option);
    LoopbackServer server(always(reply(200, "203.0.113.7")));
    Client client(ddns::http::lookupSettings(roots));
    std::vector<Result> results;
    const std::string lines = verboseLinesOf([&] {
      for (int i = 0; i < 2; ++i) results.push_back(client.get(server.url() + "/ip"));
    });
    for (const Result& r : results) {
      if (c.required) {
        EXPECT_EQ(r.error, "GET " + server.url() + ": cannot set " + c.option + ": " + unknown);
      } else {
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.response.body, "203.0.113.7");
      }
    }
    if (c.required) {
      EXPECT_EQ(server.connectionsAccepted(), 0);
      EXPECT_EQ(lines, "");
      continue;
    }
    const std::string line = std::string("cannot set ") + c.option + ": " + unknown + "; going on without it\n";
    int seen = 0;
    for (std::size_t at = lines.find(line); at != std::string::npos; at = lines.find(line, at + 1)) ++seen;
    EXPECT_EQ(seen, c.lines) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.lines) << lines;
    if (std::string_view(c.option) == "CURLOPT_ACCEPT_ENCODING") {
      for (const auto& req : server.requests()) EXPECT_FALSE(req.hasHeader("Accept-Encoding")) << req.rawHead;
    }
  }
}

// This libcurl takes every option of the lookups' and the DNS API's clients, or, without
// HTTP/2 (the small build's), falls back to HTTP/1.1 in silence.
TEST(HttpClient, EveryOptionIsTakenOrFallsBackInSilence) {
  std::string error;
  auto ca = TestCa::create(&error);
  ASSERT_TRUE(ca) << error;
  LoopbackServer plain(always(reply(200, "ok")));
  LoopbackServer tls(always(reply(200, "ok")), false, ca->serverFiles());
  ddns::http::Environment trust;
  trust.certFile = ca->caFile();
  Settings dnsLike = shortSettings();
  dnsLike.offerHttp2 = false;
  dnsLike.sendUserAgent = true;
  dnsLike.userAgent = " ";
  dnsLike.environment = trust;
  const std::string lines = verboseLinesOf([&] {
    for (const Settings& s : {ddns::http::lookupSettings(trust), dnsLike}) {
      Client client(s);
      for (const LoopbackServer* server : {&plain, &tls}) {
        Result r = client.get(server->url() + "/");
        EXPECT_TRUE(r.ok) << r.error;
      }
    }
  });
  EXPECT_EQ(lines, "");
}

// ---- the pool --------------------------------------------------------------------

TEST(HttpClient, OneClientReusesItsConnections) {
  LoopbackServer server(always(reply(200, "1.2.3.4")));
  Client client(shortSettings());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(client.get(server.url() + "/ip?n=" + std::to_string(i)).ok);
  EXPECT_EQ(server.connectionsAccepted(), 1);
  EXPECT_EQ(server.requests().size(), 20u);

  // Another client keeps a pool of its own.
  ASSERT_TRUE(Client(shortSettings()).get(server.url() + "/ip").ok);
  EXPECT_EQ(server.connectionsAccepted(), 2);

  // An answer with "Connection: close" takes its connection along.
  HttpReply closing = reply(200, "bye");
  closing.close = true;
  LoopbackServer closer(always(closing));
  ASSERT_TRUE(client.get(closer.url() + "/").ok);
  ASSERT_TRUE(client.get(closer.url() + "/").ok);
  EXPECT_EQ(closer.connectionsAccepted(), 2);
}

// Binds 127.0.0.1:port without listening, so that a connection there is refused and
// no other server of a test running beside this one can take that port.
int holdIpv4Port(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(HttpClient, AFamilyPinsTheConnection) {
  // "localhost" names both 127.0.0.1 and ::1; only ::1 listens here, and the same port
  // of 127.0.0.1 is held without listening.
  std::optional<LoopbackServer> server;
  int held = -1;
  for (int attempt = 0; attempt < 20 && held < 0; ++attempt) {
    server.emplace(always(reply(200, "2001:db8::1")), true);
    held = holdIpv4Port(server->port());
  }
  ASSERT_GE(held, 0) << "no port free on both loopback addresses";
  LoopbackServer& v6 = *server;
  const std::string url = "http://localhost:" + std::to_string(v6.port()) + "/";
  Client client(shortSettings());
  EXPECT_TRUE(client.get(url, {}, IpFamily::V6).ok);
  EXPECT_TRUE(client.get(url, {}, IpFamily::Any).ok);
  const Result v4 = client.get(url, {}, IpFamily::V4);
  EXPECT_FALSE(v4.ok) << v4.response.body;  // the pooled IPv6 connection is not taken either
  EXPECT_FALSE(client.get("http://[::1]:" + std::to_string(v6.port()) + "/", {}, IpFamily::V4).ok);
  EXPECT_EQ(v6.requests().size(), 2u);
  ::close(held);
}

TEST(HttpClient, ThePoolKeepsAtMostMaxIdleConnections) {
  for (std::size_t maxIdle : {std::size_t{1}, std::size_t{100}}) {
    LoopbackServer a(always(reply(200, "a")));
    LoopbackServer b(always(reply(200, "b")));
    Settings s = shortSettings();
    s.maxIdleConnections = maxIdle;
    Client client(s);
    for (const auto* server : {&a, &b, &a, &b}) {
      // The pool drops the connection idle longest, counted in whole milliseconds:
      // keep the requests apart so that there is no tie.
      std::this_thread::sleep_for(20ms);
      ASSERT_TRUE(client.get(server->url() + "/").ok);
    }
    EXPECT_EQ(a.connectionsAccepted(), maxIdle == 1 ? 2 : 1) << "max " << maxIdle;
  }
}

TEST(HttpClient, IdleConnectionsAreNotReusedAfterTheIdleTimeout) {
  LoopbackServer server(always(reply(200, "x")));
  Settings s = shortSettings();
  s.idleConnTimeout = 1s;
  Client client(s);
  ASSERT_TRUE(client.get(server.url() + "/").ok);
  ASSERT_TRUE(client.get(server.url() + "/").ok);
  EXPECT_EQ(server.connectionsAccepted(), 1);
  std::this_thread::sleep_for(2100ms);
  ASSERT_TRUE(client.get(server.url() + "/").ok);
  EXPECT_EQ(server.connectionsAccepted(), 2);
}

// ---- the request on the wire -------------------------------------------------------

TEST(HttpClient, HeadersOnTheWire) {
  LoopbackServer server([](const HttpRequest&) {
    HttpReply r = reply(200, "x");
    r.headers = {{"Set-Cookie", "session=1; Path=/"}};
    return r;
  });
  ASSERT_TRUE(lookupClient().get(server.url() + "/a").ok);
  ASSERT_TRUE(lookupClient().get(server.url() + "/b").ok);
  auto plain = server.requests();
  ASSERT_EQ(plain.size(), 2u);
  for (const auto& req : plain) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.version, "HTTP/1.1");
    EXPECT_FALSE(req.hasHeader("User-Agent")) << req.rawHead;
    EXPECT_FALSE(req.hasHeader("Cookie")) << req.rawHead;
    EXPECT_FALSE(req.hasHeader("Accept")) << req.rawHead;
    EXPECT_EQ(req.header("Accept-Encoding"), "gzip");
    EXPECT_EQ(req.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  }

  Settings blankAgent = shortSettings();
  blankAgent.userAgent = " ";
  blankAgent.sendUserAgent = true;
  ASSERT_TRUE(Client(blankAgent).get(server.url() + "/c").ok);
  ASSERT_TRUE(Client(shortSettings())
                  .get(server.url() + "/d", {"X-Sdk-Client: Sdk/1.0 (test)", "User-Agent:  ", "X-Empty:"})
                  .ok);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_NE(reqs[2].rawHead.find("\r\nUser-Agent:  \r\n"), std::string::npos) << reqs[2].rawHead;
  EXPECT_NE(reqs[3].rawHead.find("\r\nUser-Agent:  \r\n"), std::string::npos) << reqs[3].rawHead;
  EXPECT_EQ(reqs[3].header("X-Sdk-Client"), "Sdk/1.0 (test)");
  EXPECT_TRUE(reqs[3].hasHeader("X-Empty")) << reqs[3].rawHead;
}

TEST(HttpClient, ErrorTextsNameTheOriginOnly) {
  const std::string secretTail = "/secret-path?AccessKeyId=KEYID12345&Signature=SIGNATURE67890";
  HttpReply stall;
  stall.stall = true;
  HttpReply cut = reply(200, std::string(100, 'c'));
  cut.cutBodyAfter = 10;
  LoopbackServer stalled(always(stall));
  LoopbackServer broken(always(cut));
  LoopbackServer looping([](const HttpRequest& req) {
    HttpReply r = reply(302, "");
    r.headers = {{"Location", req.target}};
    return r;
  });
  Settings s;
  s.overallTimeout = 1s;
  const std::string refused = "http://127.0.0.1:" + std::to_string(deadPort());
  const std::string noTls = "https://127.0.0.1:" + std::to_string(broken.port());
  for (const std::string& origin :
       {refused, stalled.url(), broken.url(), looping.url(), noTls}) {
    Result r = Client(s).get(origin + secretTail);
    ASSERT_FALSE(r.ok) << origin;
    EXPECT_EQ(r.error.rfind("GET " + origin + ": ", 0), 0u) << r.error;
    EXPECT_GT(r.error.size(), ("GET " + origin + ": ").size()) << r.error;
    for (const char* secret : {"secret-path", "KEYID12345", "SIGNATURE67890"})
      EXPECT_EQ(r.error.find(secret), std::string::npos) << r.error;
  }
}

// Two spellings of one URL normalise alike; what sends another request does not.
TEST(NormalizedUrl, EachRuleAndWhatItLeavesAlone) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"HTTP://example.com/ip", "http://example.com/ip", true},
      {"https://Example.COM/ip", "https://example.com/ip", true},
      {"http://example.com/IP", "http://example.com/ip", false},  // the path keeps its case
      {"http://example.com:80/ip", "http://example.com/ip", true},
      {"https://example.com:443/ip", "https://example.com/ip", true},
      {"http://example.com:8080/ip", "http://example.com/ip", false},
      {"https://example.com:80/ip", "https://example.com/ip", false},  // 80 is not https's
      {"http://example.com:443/ip", "https://example.com:443/ip", false},
      {"http://example.com", "http://example.com/", true},
      {"http://example.com?v=4", "http://example.com/?v=4", true},
      {"http://example.com/ip/", "http://example.com/ip", false},
      {"http://example.com/ip#top", "http://example.com/ip", true},
      {"http://example.com/ip?v=4", "http://example.com/ip", false},
      {"http://example.com/ip?V=4", "http://example.com/ip?v=4", false},
      {"http://user@example.com/ip", "http://example.com/ip", false},
      {"http://[0:0::1]:80/", "http://[::1]", true},
      {"http://example.com/a/../ip", "http://example.com/ip", true},  // the request is the same
      {"ftp://example.com/ip", "FTP://example.com/ip", false},        // no http URL: as written
      {"http:///ip", "http:///ip", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
    EXPECT_EQ(ddns::http::normalizedUrl(c.a) == ddns::http::normalizedUrl(c.b), c.same)
        << ddns::http::normalizedUrl(c.a) << " / " << ddns::http::normalizedUrl(c.b);
  }
  EXPECT_EQ(ddns::http::normalizedUrl("HTTPS://Ip.Example:443?x#y"), "https://ip.example/?x");
  EXPECT_EQ(ddns::http::normalizedUrl("iface:eth0"), "iface:eth0");
  EXPECT_EQ(ddns::http::normalizedUrl(""), "");
}

// ---- the proxy rule ---------------------------------------------------------------

TEST(PrintableOrigin, SchemeHostAndPortOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://alidns.aliyuncs.com", "https://alidns.aliyuncs.com"},
      {"HTTP://Host.Example:8080/path?AccessKeyId=k#f", "http://Host.Example:8080"},
      {"http://alice:hun/ter2@127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"http://alice:hun@ter2@127.0.0.1:3128/", "http://127.0.0.1:3128"},
      {"http://al%40ice:hun%40ter2@[::1]:3128", "http://[::1]:3128"},
      {"alice:pw@proxy:3128", "proxy:3128"},
      {"http://host/?next=a@b", "http://host"},
      {"http://ho\x1bst\r\n:1", "http://ho\\x1bst\\x0d\\x0a:1"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(ddns::http::printableOrigin(url), shown) << url;
}

TEST(ProxyRule, Table) {
  ddns::http::ProxyEnv both{"http://hp:1", "http://sp:2", ""};
  ddns::http::ProxyEnv httpOnly{"hp:1", "", ""};
  auto with = [](std::string noProxy) { return ddns::http::ProxyEnv{"http://hp:1", "http://sp:2", noProxy}; };
  struct Case {
    ddns::http::ProxyEnv env;
    const char* url;
    const char* proxy;
  } cases[] = {
      {both, "http://example.com/", "http://hp:1"},
      {both, "https://example.com/", "http://sp:2"},
      {httpOnly, "https://example.com/", "http://hp:1"},  // https falls back; no scheme → http://
      {{"", "https://sp:2", ""}, "http://example.com/", ""},
      {{"socks5://s:1080", "", ""}, "http://example.com/", "socks5://s:1080"},
      {both, "ftp://example.com/", ""},
      {both, "not a url", ""},
      // never proxied
      {both, "http://localhost:8080/", ""},
      {both, "http://LocalHost/", ""},
      {both, "http://api.localhost/", ""},
      {both, "http://127.0.0.1/", ""},
      {both, "http://127.1.2.3:9/", ""},
      {both, "http://[::1]:80/", ""},
      {both, "http://[::ffff:127.0.0.1]/", ""},
      {both, "http://localhost.example.com/", "http://hp:1"},
      {both, "http://128.0.0.1/", "http://hp:1"},
      // host names: itself and subdomains; a leading dot or "*." subdomains only
      {with("example.com"), "http://example.com/", ""},
      {with("example.com"), "http://a.b.example.com/", ""},
      {with("example.com"), "http://badexample.com/", "http://hp:1"},
      {with(".example.com"), "http://example.com/", "http://hp:1"},
      {with(".example.com"), "http://a.example.com/", ""},
      {with("*.example.com"), "http://example.com/", "http://hp:1"},
      {with("*.example.com"), "http://a.example.com/", ""},
      {with("EXAMPLE.com"), "http://Example.COM/", ""},
      {with(" other.org ,\texample.com "), "https://example.com/", ""},
      {with(",,"), "http://example.com/", "http://hp:1"},
      // ports
      {with("example.com:8080"), "http://example.com:8080/", ""},
      {with("example.com:8080"), "http://example.com/", "http://hp:1"},
      {with("example.com:443"), "https://example.com/", ""},
      {with("example.com:80"), "https://example.com/", "http://sp:2"},
      // addresses and ranges
      {with("*"), "https://anything.example/", ""},
      {with("*.*"), "http://example.com/", "http://hp:1"},
      {with("192.0.2.7"), "http://192.0.2.7/", ""},
      {with("192.0.2.7"), "http://192.0.2.8/", "http://hp:1"},
      {with("192.0.2.7:81"), "http://192.0.2.7:81/", ""},
      {with("192.0.2.7:81"), "http://192.0.2.7/", "http://hp:1"},
      {with("192.0.2.0/24"), "http://192.0.2.200/", ""},
      {with("192.0.2.0/24"), "http://192.0.3.1/", "http://hp:1"},
      {with("10.0.0.0/8"), "http://10.255.0.1:8080/", ""},
      {with("0.0.0.0/0"), "http://198.51.100.1/", ""},
      {with("0.0.0.0/0"), "http://example.com/", "http://hp:1"},
      {with("2001:db8::/32"), "http://[2001:db8:1::5]/", ""},
      {with("2001:db8::/32"), "http://[2001:db9::5]/", "http://hp:1"},
      {with("2001:db8::1"), "http://[2001:db8::1]/", ""},
      {with("[2001:db8::1]"), "http://[2001:db8::1]/", ""},
      {with("[2001:db8::1]:8443"), "https://[2001:db8::1]:8443/", ""},
      {with("[2001:db8::1]:8443"), "https://[2001:db8::1]/", "http://sp:2"},
      {with("192.0.2.0/24"), "http://[2001:db8::1]/", "http://hp:1"},
      {with("192.0.2.0/33"), "http://192.0.2.1/", "http://hp:1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ddns::http::proxyFor(c.env, c.url), c.proxy)
        << c.url << " with NO_PROXY=[" << c.env.noProxy << "] HTTP_PROXY=[" << c.env.httpProxy
        << "] HTTPS_PROXY=[" << c.env.httpsProxy << "]";
  }
}

TEST(ProxyRule, UpperCaseNamesComeFirstAndEmptyValuesCountAsUnset) {
  struct Case {
    const char *upper, *lower, *want;
  } cases[] = {{"http://U:1", "http://l:1", "http://U:1"},
               {nullptr, "http://l:1", "http://l:1"},
               {"", "http://l:1", "http://l:1"},
               {nullptr, nullptr, ""}};
  for (const auto& c : cases) {
    ScopedEnv a("HTTP_PROXY", c.upper), b("http_proxy", c.lower);
    ScopedEnv c1("NO_PROXY", c.upper), c2("no_proxy", c.lower);
    ScopedEnv d("HTTPS_PROXY", c.upper), e("https_proxy", c.lower);
    auto env = ddns::readEnvSettings().http.proxies;
    EXPECT_EQ(env.httpProxy, c.want);
    EXPECT_EQ(env.httpsProxy, c.want);
    EXPECT_EQ(env.noProxy, c.want);
  }
}

// ---- end to end through tinyproxy ----------------------------------------------------

// tinyproxy on a loopback port, in a mount namespace of its own whose /etc/hosts also
// names "proxyonly": only requests that go through the proxy can reach that host. Both
// the proxy and the clients (see requestInChild) resolve from files only, so that no
// name lookup leaves the machine.
class Tinyproxy {
 public:
  static constexpr const char* kHost = "proxyonly";

  bool start(std::string* whyNot, bool* unsupported) {
    if (!canUnshare()) {
      *unsupported = true;
      *whyNot = "this machine does not allow `unshare -m` with a bind mount";
      return false;
    }
    // The free port is picked before tinyproxy binds it; another process may get there
    // first, so try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (startOnce(whyNot)) return true;
      stopProcess();
    }
    return false;
  }

  bool startOnce(std::string* whyNot) {
    if (dir_.empty()) {
      std::string pattern = (std::filesystem::temp_directory_path() / "ddns-tinyproxy-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) {
        *whyNot = "mkdtemp failed";
        return false;
      }
      dir_ = pattern;
    }
    port_ = deadPort();
    std::ofstream(dir_ + "/hosts") << "127.0.0.1 localhost " << kHost << "\n::1 localhost\n";
    std::ofstream(nsswitch()) << filesOnlyNsswitch();
    std::ofstream(dir_ + "/tinyproxy.conf")
        << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\n"
        << "Allow 127.0.0.1\nLogLevel Info\n";
    std::string script =
        "mount --bind \"$0\" /etc/hosts && mount --bind \"$1\" /etc/nsswitch.conf && "
        "exec tinyproxy -d -c \"$2\"";
    std::vector<std::string> args = {"unshare", "-m", "sh", "-c", script, dir_ + "/hosts",
                                     nsswitch(), dir_ + "/tinyproxy.conf"};
    pid_ = spawnLogged(args, dir_ + "/tinyproxy.log");
    if (pid_ <= 0) {
      *whyNot = "cannot start unshare/tinyproxy";
      return false;
    }
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (accepting()) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::ifstream log(dir_ + "/tinyproxy.log");
    *whyNot = "tinyproxy did not come up: " + std::string(std::istreambuf_iterator<char>(log), {});
    return false;
  }

  ~Tinyproxy() {
    stopProcess();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void stopProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      auto deadline = std::chrono::steady_clock::now() + 3s;
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
      pid_ = -1;
    }
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string nsswitch() const { return dir_ + "/nsswitch.conf"; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

  static pid_t spawnLogged(std::vector<std::string> args, const std::string& log) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
  }

 private:
  // The machine's nsswitch.conf with host names taken from /etc/hosts only.
  static std::string filesOnlyNsswitch() {
    std::ifstream in("/etc/nsswitch.conf");
    std::string out = "hosts: files\n";
    for (std::string line; std::getline(in, line);)
      if (line.rfind("hosts:", 0) != 0) out += line + "\n";
    return out;
  }

  static bool canUnshare() {
    pid_t pid = spawnLogged({"unshare", "-m", "sh", "-c", "mount --bind /etc/hosts /etc/hosts"}, "/dev/null");
    if (pid <= 0) return false;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return false;
      }
      std::this_thread::sleep_for(5ms);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  bool accepting() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Runs this test binary as a child (see kChildMode) with exactly `env` (plus PATH) and
// returns its result lines. The child resolves host names from /etc/hosts only.
std::vector<std::string> requestInChild(const Tinyproxy& proxy, const std::vector<std::string>& urls,
                                        std::vector<std::string> env) {
  std::string list;
  for (const auto& u : urls) list += (list.empty() ? "" : " ") + u;
  env.push_back("DDNS_HTTP_CHILD_URLS=" + list);
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string unshare = "unshare", m = "-m", sh = "sh", c = "-c";
  std::string script = "mount --bind \"$0\" /etc/nsswitch.conf && exec \"$1\"";
  std::string nsswitch = proxy.nsswitch();
  char* argv[] = {unshare.data(), m.data(), sh.data(), c.data(), script.data(), nsswitch.data(), self.data(), nullptr};

  int out[2];
  if (::pipe(out) != 0) return {"ERR pipe"};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addclose(&fa, out[1]);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "unshare", &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return {"ERR spawn"};
  }
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ProxyEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    proxy_ = new Tinyproxy;
    ok_ = proxy_->start(&whyNot_, &unsupported_);
    std::string error;
    ca_ = TestCa::create(&error, {Tinyproxy::kHost, "localhost", "127.0.0.1"}).release();
    if (!ca_) {
      ok_ = false;
      whyNot_ = error;
    }
  }
  static void TearDownTestSuite() {
    delete proxy_;
    delete ca_;
    proxy_ = nullptr;
    ca_ = nullptr;
  }
  void SetUp() override {
    if (unsupported_) GTEST_SKIP() << whyNot_;
    ASSERT_TRUE(ok_) << whyNot_;
  }

  static std::string viaProxy(const std::string& path, int port) {
    return std::string("http://") + Tinyproxy::kHost + ":" + std::to_string(port) + path;
  }

  static inline Tinyproxy* proxy_ = nullptr;
  static inline TestCa* ca_ = nullptr;
  static inline bool ok_ = false;
  static inline bool unsupported_ = false;
  static inline std::string whyNot_;
};

TEST_F(ProxyEndToEnd, HttpProxyVariables) {
  LoopbackServer server([](const HttpRequest& req) { return reply(200, "via:" + req.header("Via")); });
  const std::string url = viaProxy("/ip", server.port());
  const std::string dead = "http://127.0.0.1:" + std::to_string(deadPort());
  struct Case {
    const char* what;
    std::vector<std::string> env;
    bool proxied;
  } cases[] = {
      {"HTTP_PROXY", {"HTTP_PROXY=" + proxy_->url()}, true},
      {"http_proxy", {"http_proxy=" + proxy_->url()}, true},
      {"a value without scheme", {"HTTP_PROXY=" + proxy_->hostPort()}, true},
      {"HTTP_PROXY before http_proxy", {"HTTP_PROXY=" + proxy_->url(), "http_proxy=" + dead}, true},
      {"no proxy variable", {}, false},
      {"HTTPS_PROXY alone does not serve http", {"HTTPS_PROXY=" + proxy_->url()}, false},
      {"NO_PROXY names the host", {"HTTP_PROXY=" + proxy_->url(), "NO_PROXY=other.test," + std::string(Tinyproxy::kHost)}, false},
      {"no_proxy names the host and port", {"HTTP_PROXY=" + proxy_->url(), "no_proxy=" + std::string(Tinyproxy::kHost) + ":" + std::to_string(server.port())}, false},
      {"NO_PROXY names another port", {"HTTP_PROXY=" + proxy_->url(), "NO_PROXY=" + std::string(Tinyproxy::kHost) + ":1"}, true},
      {"no_proxy with http_proxy", {"http_proxy=" + proxy_->url(), "no_proxy=" + std::string(Tinyproxy::kHost)}, false},
      {"NO_PROXY names subdomains only", {"HTTP_PROXY=" + proxy_->url(), "NO_PROXY=." + std::string(Tinyproxy::kHost)}, true},
  };
  for (const auto& c : cases) {
    auto lines = requestInChild(*proxy_, {url}, c.env);
    ASSERT_EQ(lines.size(), 1u) << c.what;
    if (c.proxied) {
      EXPECT_EQ(lines[0].rfind("OK 200 via:", 0), 0u) << c.what << ": " << lines[0];
      EXPECT_NE(lines[0].find("tinyproxy"), std::string::npos) << c.what << ": " << lines[0];
    } else {
      // Direct: the name is known only inside the proxy's namespace.
      EXPECT_EQ(lines[0].rfind(std::string("ERR GET http://") + Tinyproxy::kHost, 0), 0u) << c.what << ": " << lines[0];
      EXPECT_NE(lines[0].find("resolve"), std::string::npos) << c.what << ": " << lines[0];
    }
  }
}

TEST_F(ProxyEndToEnd, AFamilyDoesNotPinTheProxy) {
  // The proxy listens on 127.0.0.1; an IPv6-only request still reaches it.
  LoopbackServer server([](const HttpRequest& req) { return reply(200, "via:" + req.header("Via")); });
  auto lines = requestInChild(*proxy_, {viaProxy("/ip", server.port())},
                              {"HTTP_PROXY=" + proxy_->url(), "DDNS_HTTP_CHILD_FAMILY=v6"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("OK 200 via:", 0), 0u) << lines[0];
}

TEST_F(ProxyEndToEnd, LoopbackAndLocalhostAreNeverProxied) {
  LoopbackServer server([](const HttpRequest& req) { return reply(200, "via:" + req.header("Via")); });
  const std::string port = std::to_string(server.port());
  for (const std::string& proxy : {proxy_->url(), "http://127.0.0.1:" + std::to_string(deadPort())}) {
    auto lines = requestInChild(*proxy_, {"http://localhost:" + port + "/", "http://127.0.0.1:" + port + "/"},
                                {"HTTP_PROXY=" + proxy, "NO_PROXY=example.com"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "OK 200 via:");
    EXPECT_EQ(lines[1], "OK 200 via:");
  }
}

TEST_F(ProxyEndToEnd, HttpsGoesThroughATunnel) {
  LoopbackServer server(always(reply(200, "tunnelled")), false, ca_->serverFiles());
  const std::string url = std::string("https://") + Tinyproxy::kHost + ":" + std::to_string(server.port()) + "/";
  const std::string dead = "http://127.0.0.1:" + std::to_string(deadPort());
  const std::string trust = "SSL_CERT_FILE=" + ca_->caFile();
  struct Case {
    const char* what;
    std::vector<std::string> env;
    bool ok;
  } cases[] = {
      {"HTTPS_PROXY", {trust, "HTTPS_PROXY=" + proxy_->url()}, true},
      {"https_proxy", {trust, "https_proxy=" + proxy_->url()}, true},
      {"falls back to HTTP_PROXY", {trust, "HTTP_PROXY=" + proxy_->url()}, true},
      {"HTTPS_PROXY before HTTP_PROXY", {trust, "HTTPS_PROXY=" + dead, "HTTP_PROXY=" + proxy_->url()}, false},
      {"unreachable proxy", {trust, "HTTPS_PROXY=" + dead}, false},
      {"the tunnel does not lift verification", {"HTTPS_PROXY=" + proxy_->url()}, false},
  };
  for (const auto& c : cases) {
    auto lines = requestInChild(*proxy_, {url}, c.env);
    ASSERT_EQ(lines.size(), 1u) << c.what;
    if (c.ok) {
      EXPECT_EQ(lines[0], "OK 200 tunnelled") << c.what;
    } else {
      EXPECT_EQ(lines[0].rfind("ERR GET https://", 0), 0u) << c.what << ": " << lines[0];
    }
  }
}

TEST_F(ProxyEndToEnd, TheVariablesAreReadOnceAtTheFirstRequest) {
  LoopbackServer server([](const HttpRequest& req) { return reply(200, "via:" + req.header("Via")); });
  const std::string url = viaProxy("/ip", server.port());
  auto lines = requestInChild(*proxy_, {url, url}, {"HTTP_PROXY=" + proxy_->url(),
                                           "DDNS_HTTP_CHILD_THEN_HTTP_PROXY=http://127.0.0.1:" + std::to_string(deadPort())});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("OK 200 via:", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("OK 200 via:", 0), 0u) << lines[1];
}

}  // namespace
