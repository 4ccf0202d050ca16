// The choice of an interface's address, and the failure lines of lookups that time out.
#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "sources/interface_address.h"
#include "sources/sources.h"
#include "support/loopback_server.h"

namespace ddns::sources {
namespace {

InterfaceAddress v6(const char* text, std::uint32_t preferred, std::uint32_t valid, std::uint32_t flags = 0,
                    unsigned char scope = RT_SCOPE_UNIVERSE) {
  InterfaceAddress a;
  EXPECT_EQ(inet_pton(AF_INET6, text, a.bytes), 1) << text;
  a.preferred = preferred;
  a.valid = valid;
  a.flags = flags;
  a.scope = scope;
  return a;
}

constexpr std::uint32_t kForever = 0xffffffffu;

TEST(InterfaceAddressChoice, Ipv6) {
  struct Case {
    const char* what;
    std::vector<InterfaceAddress> addresses;
    bool allowPrivate;
    int chosen;  // index, or -1 for none
  };
  const Case cases[] = {
      {"the longest preferred lifetime", {v6("2001:db8::1", 100, 900), v6("2001:db8::2", 200, 300)}, false, 1},
      {"forever counts longest", {v6("2001:db8::1", 86400, 86400), v6("2001:db8::2", kForever, kForever)}, false, 1},
      {"then the longest valid lifetime", {v6("2001:db8::1", 100, 200), v6("2001:db8::2", 100, 900)}, false, 1},
      {"then the lowest address", {v6("2001:db8::9", 100, 200), v6("2001:db8::3", 100, 200)}, false, 1},
      {"temporary, however long it lives", {v6("2001:db8::1", 10, 20), v6("2001:db8::2", 500, 900, IFA_F_TEMPORARY)},
       false, 0},
      {"deprecated by the flag or a preferred lifetime of 0",
       {v6("2001:db8::1", kForever, kForever, IFA_F_DEPRECATED), v6("2001:db8::2", 0, 900), v6("2001:db8::3", 5, 9)},
       false, 2},
      {"tentative, optimistic, failed duplicate detection",
       {v6("2001:db8::1", 900, 900, IFA_F_TENTATIVE), v6("2001:db8::2", 900, 900, IFA_F_OPTIMISTIC),
        v6("2001:db8::3", 900, 900, IFA_F_DADFAILED)},
       false, -1},
      {"link scope", {v6("2001:db8::1", 900, 900, 0, RT_SCOPE_LINK)}, false, -1},
      {"a unique local address is refused", {v6("fd00::1", kForever, kForever), v6("2001:db8::2", 10, 10)}, false, 1},
      {"... unless private addresses count", {v6("fd00::1", kForever, kForever), v6("2001:db8::2", 10, 10)}, true, 0},
      {"permanent flag and no lifetimes", {v6("2001:db8::1", kForever, kForever, IFA_F_PERMANENT)}, false, 0},
      {"nothing", {}, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto chosen = chooseIpv6Address(c.addresses, c.allowPrivate);
    EXPECT_EQ(chosen ? int(*chosen) : -1, c.chosen);
  }
}

TEST(InterfaceAddressChoice, Ipv4TakesTheFirstGlobalPrimary) {
  InterfaceAddress host, secondary, primary;
  host.scope = RT_SCOPE_HOST;
  secondary.flags = IFA_F_SECONDARY;
  EXPECT_EQ(chooseIpv4Address({host, secondary, primary, InterfaceAddress{}}), std::optional<std::size_t>(2));
  EXPECT_EQ(chooseIpv4Address({host, secondary}), std::nullopt);
}

// Time-out texts carry the milliseconds they waited: two time-outs in a row are still
// one kind of failure, and give one line; a success in between gives a second one.
TEST(LookupReport, TimeOutsOfOneSourceGiveOneLineUntilASuccess) {
  std::atomic<bool> stall{true};
  test::LoopbackServer server([&](const test::HttpRequest&) {
    test::HttpReply reply;
    reply.stall = stall;
    reply.body = "203.0.113.7";
    return reply;
  });
  http::Settings settings = http::lookupSettings({});
  settings.overallTimeout = std::chrono::seconds(1);
  http::Client client(settings);
  FamilySources sources;
  sources.sources = {server.url() + "/v4"};
  LookupReport report;
  const auto pass = [&] {
    testing::internal::CaptureStdout();
    const FamilyLookup lookup = lookUpFamily(client, sources, AF_INET);
    report.report(lookup, AF_INET);
    return testing::internal::GetCapturedStdout();
  };
  const std::regex line("IPv4 lookup failed: " + std::regex_replace(server.url(), std::regex("[.]"), "\\.") +
                        ": Operation timed out after \\d+ milliseconds with 0 bytes received\n");
  const std::string first = pass();
  EXPECT_TRUE(std::regex_match(first, line)) << first;
  EXPECT_EQ(pass(), "");
  stall = false;
  EXPECT_EQ(pass(), "");  // a success prints nothing
  stall = true;
  const std::string again = pass();
  EXPECT_TRUE(std::regex_match(again, line)) << again;
}

// The family's time is shared by its sources: two that never answer end within it, and
// the second fails once the time is used up.
TEST(LookupFamily, SourcesShareOneBoundInAll) {
  test::LoopbackServer server([](const test::HttpRequest&) {
    test::HttpReply reply;
    reply.stall = true;
    return reply;
  });
  http::Client client(http::lookupSettings({}));  // 60 s for each request by itself
  FamilySources sources;
  sources.sources = {server.url() + "/first", server.url() + "/second"};
  const auto start = std::chrono::steady_clock::now();
  const FamilyLookup lookup = lookUpFamily(client, sources, AF_INET, std::chrono::milliseconds(1500));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::milliseconds(2500));  // not 1.5 s for each
  EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
  ASSERT_EQ(lookup.results.size(), 2u);
  EXPECT_TRUE(lookup.address.empty());
  EXPECT_TRUE(lookup.results[1].asked);
  EXPECT_EQ(lookup.results[1].answer.address, "");
  EXPECT_NE(lookup.results[1].answer.reason, "");
}

}  // namespace
}  // namespace ddns::sources
