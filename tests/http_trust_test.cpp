// What the HTTP client trusts: the roots of SSL_CERT_FILE and SSL_CERT_DIR against
// loopback servers with certificates of a test CA, the choice between the bundle and a
// hashed directory, and libcurl's built-in directory left out where it must be.
#include "http/trust.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "http/client.h"
#include "support/http_helpers.h"
#include "support/loopback_server.h"
#include "support/run.h"
#include "support/scoped_env.h"
#include "support/test_ca.h"

namespace {

using ddns::http::Client;
using ddns::http::Result;
using ddns::test::always;
using ddns::test::LoopbackServer;
using ddns::test::reply;
using ddns::test::ScopedEnv;
using ddns::test::shortSettings;
using ddns::test::TestCa;
using ddns::test::withEnvironment;

TEST(HttpClient, HttpsIsVerifiedAgainstTheRootsOfTheEnvironment) {
  std::string error;
  auto ca = TestCa::create(&error);
  ASSERT_TRUE(ca) << error;
  auto otherName = TestCa::create(&error, {"other.test"});
  ASSERT_TRUE(otherName) << error;
  LoopbackServer server(always(reply(200, "secure")), false, ca->serverFiles());
  LoopbackServer server6(always(reply(200, "secure")), true, ca->serverFiles());
  LoopbackServer wrongName(always(reply(200, "secure")), false, otherName->serverFiles());

  ScopedEnv noDir("SSL_CERT_DIR", nullptr);
  struct Case {
    const char* what;
    std::optional<std::string> file, dir;
    const LoopbackServer* to;
    bool ok;
  } cases[] = {
      {"CA named by SSL_CERT_FILE", ca->caFile(), std::nullopt, &server, true},
      {"CA named by SSL_CERT_DIR", std::nullopt, ca->caDir(), &server, true},
      {"CA in one of the directories of SSL_CERT_DIR", std::nullopt, "/nonexistent:" + ca->caDir(), &server, true},
      // The CA lies there as ca.pem: without hash links the bundle serves, which lacks it.
      {"SSL_CERT_DIR without hash links", std::nullopt, ca->dir(), &server, false},
      {"over IPv6", ca->caFile(), std::nullopt, &server6, true},
      {"CA not trusted", std::nullopt, std::nullopt, &server, false},
      {"certificate for another name", otherName->caFile(), std::nullopt, &wrongName, false},
  };
  for (const auto& c : cases) {
    ScopedEnv file("SSL_CERT_FILE", c.file ? c.file->c_str() : nullptr);
    ScopedEnv dir("SSL_CERT_DIR", c.dir ? c.dir->c_str() : nullptr);
    Result r = Client(withEnvironment(shortSettings())).get(c.to->url() + "/");
    EXPECT_EQ(r.ok, c.ok) << c.what << ": " << r.error;
    if (c.ok) {
      EXPECT_EQ(r.response.body, "secure") << c.what;
    } else {
      EXPECT_EQ(r.error.rfind("GET https://", 0), 0u) << r.error;
    }
  }
}

// libcurl has a directory of roots built in (/etc/ssl/certs on Debian). With SSL_CERT_FILE
// alone, a root that sits only there is not trusted, neither for servers nor for proxies. The test CA goes under its hash name
// into a tmpfs over /etc/ssl/certs, in a mount namespace of this test's own; the
// machine's directory is never touched.
TEST(HttpClient, SslCertFileAloneTrustsNoDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "a mount over /etc/ssl/certs needs root";
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
  std::string error;
  auto ca = TestCa::create(&error);
  ASSERT_TRUE(ca) << error;
  // The system's bundle, copied before the mount hides it: many roots, none the test CA.
  const std::string certs = "/etc/ssl/certs";
  const ddns::test::TempDir scratch;
  const std::string bundle = scratch.file("ca-certificates.crt");
  std::error_code copyError;
  std::filesystem::copy_file(certs + "/ca-certificates.crt", bundle, copyError);
  if (copyError) GTEST_SKIP() << "no system bundle to copy: " << copyError.message();
  if (mount("tmpfs", certs.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
    GTEST_SKIP() << "no tmpfs over " << certs << ": " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{certs};
  for (const auto& entry : std::filesystem::directory_iterator(ca->caDir()))
    std::filesystem::copy(entry.path(), certs + "/" + entry.path().filename().string(),
                          std::filesystem::copy_options::copy_symlinks);
  ASSERT_TRUE(ddns::http::hasHashLinks(certs));
  LoopbackServer server(always(reply(200, "secure")), false, ca->serverFiles());
  // The same server as an https proxy: an http URL goes to it whole, over TLS.
  const std::string proxy = "https://127.0.0.1:" + std::to_string(server.port());
  struct Route {
    const char* what;
    std::string url;
    const char* proxy;
  } routes[] = {
      {"to the server", server.url() + "/", nullptr},
      {"through an https proxy", "http://origin.test/", proxy.c_str()},
  };

  struct Case {
    const char* what;
    const char* file;
    const char* dir;
    bool ok;
  } cases[] = {
      {"nothing set: the system's directory", nullptr, nullptr, true},
      {"SSL_CERT_FILE without the root, alone", bundle.c_str(), nullptr, false},
      {"SSL_CERT_FILE without the root, SSL_CERT_DIR with it", bundle.c_str(), certs.c_str(), true},
  };
  for (const auto& route : routes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(route.what) + ", " + c.what);
      ScopedEnv vars({{"SSL_CERT_FILE", c.file}, {"SSL_CERT_DIR", c.dir}, {"HTTP_PROXY", route.proxy},
                      {"http_proxy", nullptr}, {"NO_PROXY", nullptr}, {"no_proxy", nullptr}});
      Result r = Client(withEnvironment(shortSettings())).get(route.url);
      EXPECT_EQ(r.ok, c.ok) << r.error;
      if (c.ok) {
        EXPECT_EQ(r.response.body, "secure");
      } else {
        EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
      }
    }
  }
}

TEST(Trust, HashLinksAreNamedByEightHexDigitsADotAndDigits) {
  const ddns::test::TempDir root;
  struct Case {
    const char* name;
    bool link;
  } cases[] = {
      {"9d04f354.0", true},   {"9d04f354.12", true}, {"9D04F354.0", false}, {"9d04f35.0", false},
      {"9d04f3540.0", false}, {"9d04f354.", false},  {"9d04f354.r0", false}, {"9d04f354.0x", false},
      {"ca-certificates.crt", false},
  };
  for (const auto& c : cases) {
    root.write(std::string(c.name) + "/" + c.name, "-");
    EXPECT_EQ(ddns::http::hasHashLinks(root.file(c.name)), c.link) << c.name;
  }
  const std::string hashed = root.file("9d04f354.0");
  const std::string plain = root.file("ca-certificates.crt");
  EXPECT_TRUE(ddns::http::hasHashLinks(plain + "::" + hashed));
  EXPECT_FALSE(ddns::http::hasHashLinks(plain + ":" + root.file("missing")));
  EXPECT_FALSE(ddns::http::hasHashLinks(""));

  using ddns::http::Trust;
  const std::string file = "/roots/bundle.pem";
  struct Choice {
    const char* what;
    const char* certFile;
    const char* certDir;
    std::string defaultDir;
    Trust trust;
  } choices[] = {
      {"SSL_CERT_FILE alone: no directory", file.c_str(), nullptr, hashed, {file, ""}},
      {"SSL_CERT_FILE and SSL_CERT_DIR", file.c_str(), plain.c_str(), hashed, {file, plain}},
      {"hashed SSL_CERT_DIR: no bundle", nullptr, hashed.c_str(), plain, {"", hashed}},
      {"empty values count as unset", "", "", hashed, {"", hashed}},
      {"hashed default directory: no bundle", nullptr, nullptr, hashed, {"", hashed}},
      {"SSL_CERT_DIR without links: the bundle as well", nullptr, plain.c_str(), hashed, {std::nullopt, plain}},
      {"default directory without links: the bundle", nullptr, nullptr, plain, {std::nullopt, std::nullopt}},
      {"no default directory: the bundle", nullptr, nullptr, "", {std::nullopt, std::nullopt}},
  };
  for (const auto& c : choices) {
    const Trust t = ddns::http::chooseTrust(c.certFile, c.certDir, c.defaultDir);
    EXPECT_EQ(t.caFile, c.trust.caFile) << c.what;
    EXPECT_EQ(t.caDir, c.trust.caDir) << c.what;
  }
}

}  // namespace
