// The real program when the name resolver never answers. The test moves into network
// and mount namespaces of its own: only a loopback interface, and /etc/resolv.conf names
// a server on 127.0.0.1:53 that takes every query and answers none, giving up only after
// glibc's longest wait (30 s, five tries). Every exchange must still end within its own
// bound plus a second, name resolution included, and the run must not wait for the
// resolver afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "support/updater_env.h"

namespace ddns::test {
namespace {

using namespace std::chrono_literals;

// Lines of `text` that contain `piece`.
int linesWith(const std::string& text, const std::string& piece) {
  int n = 0;
  std::size_t at = 0;
  while ((at = text.find(piece, at)) != std::string::npos) {
    ++n;
    at = text.find('\n', at);
    if (at == std::string::npos) break;
  }
  return n;
}

class DeadResolver : public UpdaterTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "private network and mount namespaces need root";
    if (const std::string why = enterNamespaces(); !why.empty()) GTEST_SKIP() << why;
    UpdaterTest::SetUp();  // the stand-ins listen inside the namespace
  }
  void TearDown() override {
    if (sink_ >= 0) close(sink_);
  }

  // The namespaces of this thread (and of the servers and programs it starts from now on).
  std::string enterNamespaces() {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("private mounts: ") + std::strerror(errno);
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &lo) == 0 &&
                    (lo.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &lo) == 0);
    if (s >= 0) close(s);
    if (!up) return std::string("loopback up: ") + std::strerror(errno);

    sink_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sink_ < 0 || bind(sink_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
      return std::string("UDP 127.0.0.1:53: ") + std::strerror(errno);

    const struct {
      const char* name;
      const char* text;
    } files[] = {
        {"resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n"},
        {"nsswitch.conf", "hosts: files dns\n"},
        {"hosts", "127.0.0.1 localhost\n::1 localhost\n"},
    };
    for (const auto& f : files) {
      dir_.write(f.name, f.text);
      const std::string target = std::string("/etc/") + f.name;
      if (mount(dir_.file(f.name).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "bind mount over " + target + ": " + std::strerror(errno);
    }
    return {};
  }

  int sink_ = -1;
};

TEST_F(DeadResolver, EveryExchangeEndsWithinItsBoundPlusASecond) {
  const std::string port = std::to_string(LoopbackServer::unusedPort());
  struct Case {
    const char* what;
    std::string endpoint;        // DNS_ENDPOINT
    std::string lookup;          // ipv4host
    const char* httpTimeout;     // HttpTimeout
    std::chrono::seconds bound;  // of each exchange that resolves the unanswered name
    const char* exchange;        // the verbose line of each such exchange
  };
  const Case cases[] = {
      {"DNS API with HttpTimeout 2", "http://api.dead-resolver.test:" + port, lookup_.url("/v4"), "2", 2s,
       " request "},
      {"DNS API with HttpTimeout 0: the connect bound", "http://api.dead-resolver.test:" + port,
       lookup_.url("/v4"), "0", 30s, " request "},
      {"address lookup: the connect bound", dnsServer_->url(), "http://ip.dead-resolver.test:" + port + "/v4",
       "2", 30s, " lookup A "},
  };
  // The cases run side by side: each waits out its bound on the clock, not on the CPU.
  std::vector<std::future<RunResult>> runs;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(runs.size());
    auto config = baseConfig();
    config["ipv4host"] = c.lookup;
    dir_.write(name + ".json", config.dump(2));
    dir_.write(name + "-state.json", databaseJsonText(knownIds()));
    RunOptions o;
    // An empty environment (no proxy, nothing of the test's) but for these two.
    o.wrapper = {"/usr/bin/env", "-i", "DNS_ENDPOINT=" + c.endpoint, std::string("HttpTimeout=") + c.httpTimeout};
    o.args = {"--config", dir_.file(name + ".json"), "--state", dir_.file(name + "-state.json"), "--verbose"};
    o.timeout = 2 * c.bound + 10s;  // ends a run that waits for the resolver, in bounded time
    runs.push_back(std::async(std::launch::async, [this, o] { return runProgram(exe_, o); }));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const RunResult r = runs[i].get();
    const int exchanges = linesWith(r.err, c.exchange);
    std::cout << c.what << ": " << r.elapsed.count() << " ms, " << exchanges << " exchange(s)\n";
    EXPECT_FALSE(r.timedOut) << r.elapsed.count() << " ms";
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    // Each exchange to the unanswered name ran out while resolving; nothing else
    // counts towards the wait.
    ASSERT_GE(exchanges, 1) << r.err;
    EXPECT_EQ(linesWith(r.err, "Resolving timed out after "), exchanges) << r.err;
    EXPECT_LE(r.elapsed, exchanges * (c.bound + 1s)) << r.out << r.err;
    expectNoSecrets(r);
  }
}

}  // namespace
}  // namespace ddns::test
