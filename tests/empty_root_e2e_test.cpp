// A statically linked program needs no file of the system but those it reads on purpose:
// it runs chrooted into a directory that holds only the binary, /etc/hosts,
// /etc/resolv.conf, the trust store and its own files, with no /lib, no NSS module and
// no /proc. Names resolve through the root's /etc/hosts, the DNS API is reached over
// https and verified against the root's /etc/ssl/certs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/paths.h"
#include "support/test_ca.h"
#include "support/updater_env.h"

namespace ddns::test {
namespace {

using EmptyRoot = UpdaterTest;

// Replaces the host of an http URL of the loopback servers ("http://127.0.0.1:PORT/...")
// with `host`.
std::string withHost(const std::string& url, const std::string& host) {
  const std::string loopback = "127.0.0.1";
  const auto at = url.find(loopback);
  return at == std::string::npos ? url : url.substr(0, at) + host + url.substr(at + loopback.size());
}

TEST_F(EmptyRoot, StaticProgramUpdatesWithOnlyTheFilesItReads) {
  if (!binaryIsStatic()) GTEST_SKIP() << "the program under test loads shared libraries";
  if (geteuid() != 0) GTEST_SKIP() << "chroot needs root";
  std::string error;
  auto ca = TestCa::create(&error, {"dns.test"});
  ASSERT_TRUE(ca) << error;
  LoopbackServer tls([this](const HttpRequest& request) { return dns_.handle(request); }, false,
                     ca->serverFiles());

  // The root: dir_ holds the binary already (installed by the fixture).
  dir_.write("etc/hosts", "127.0.0.1 dns.test lookup.test\n");
  dir_.write("etc/resolv.conf", "nameserver 127.0.0.1\n");
  // The store as Debian lays it out: the bundle, and each root under its hash as a link.
  dir_.write("etc/ssl/certs/ca-certificates.crt", readFile(ca->caFile()));
  dir_.write("etc/ssl/certs/test-ca.pem", readFile(ca->caFile()));
  for (const auto& entry : std::filesystem::directory_iterator(ca->caDir())) {
    std::filesystem::create_symlink("test-ca.pem", dir_.file("etc/ssl/certs/" + entry.path().filename().string()));
  }
  // A runner (an emulator) runs inside the root too, at the same path.
  if (!binaryRunner().empty()) {
    const std::string runner = binaryRunner().front();
    std::filesystem::create_directories(dir_.path() + std::filesystem::path(runner).parent_path().string());
    std::filesystem::copy_file(runner, dir_.path() + runner);
    ::chmod((dir_.path() + runner).c_str(), 0755);
  }
  auto config = baseConfig();
  config["ipv4host"] = withHost(lookup_.url("/v4"), "lookup.test");
  writeConfig(config);
  writeState(knownIds());
  for (const char* absent : {"lib", "lib64", "usr/lib", "proc", "etc/nsswitch.conf"}) {
    ASSERT_FALSE(dir_.exists(absent)) << absent;
  }

  RunOptions o = options({{"DNS_ENDPOINT", "https://dns.test:" + std::to_string(tls.port())},
                          {"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}});
  o.args = {"--config", "/config.json", "--state", "/database.json"};
  const std::string root = dir_.path();
  o.inChild = [root] {
    if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) ::_exit(125);
  };
  const RunResult r = runProgram("/ddns-sync", o);
  expectNoSecrets(r);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(value(aId_), "203.0.113.7");
  EXPECT_EQ(state().Ipv4, "203.0.113.7");
  EXPECT_GE(tls.requests().size(), 1u);
  EXPECT_EQ(dnsServer_->requests().size(), 0u);  // the plain endpoint is not the one taken
}

}  // namespace
}  // namespace ddns::test
