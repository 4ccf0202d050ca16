// The choice of an interface's address, the sources that are one service, and the
// failure lines of lookups that time out.
#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "sources/interface_address.h"
#include "sources/sources.h"
#include "support/loopback_server.h"

namespace ddns::sources {
namespace {

using state::Config;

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
    int chosen;           // index, or -1 for none
    const char* skipped;  // the addresses passed over
  };
  const Case cases[] = {
      {"the longest preferred lifetime", {v6("2001:db8::1", 100, 900), v6("2001:db8::2", 200, 300)}, false, 1, ""},
      {"forever counts longest", {v6("2001:db8::1", 86400, 86400), v6("2001:db8::2", kForever, kForever)}, false, 1,
       ""},
      {"then the longest valid lifetime", {v6("2001:db8::1", 100, 200), v6("2001:db8::2", 100, 900)}, false, 1, ""},
      {"then the lowest address", {v6("2001:db8::9", 100, 200), v6("2001:db8::3", 100, 200)}, false, 1, ""},
      {"temporary, however long it lives", {v6("2001:db8::1", 10, 20), v6("2001:db8::2", 500, 900, IFA_F_TEMPORARY)},
       false, 0, "1 temporary"},
      {"deprecated by the flag or a preferred lifetime of 0",
       {v6("2001:db8::1", kForever, kForever, IFA_F_DEPRECATED), v6("2001:db8::2", 0, 900), v6("2001:db8::3", 5, 9)},
       false, 2, "2 deprecated"},
      // The kernel marks an optimistic address and one that failed duplicate detection
      // tentative as well.
      {"tentative, optimistic, failed duplicate detection, each counted once, in the order told",
       {v6("2001:db8::3", 900, 900, IFA_F_TENTATIVE | IFA_F_DADFAILED),
        v6("2001:db8::2", 900, 900, IFA_F_TENTATIVE | IFA_F_OPTIMISTIC), v6("2001:db8::1", 900, 900, IFA_F_TENTATIVE),
        v6("2001:db8::4", 900, 900, IFA_F_TENTATIVE)},
       false, -1, "2 tentative, 1 optimistic, 1 duplicate"},
      {"a temporary address that is deprecated counts as temporary; a refused one last",
       {v6("fd00::1", 900, 900), v6("2001:db8::1", 0, 900, IFA_F_TEMPORARY | IFA_F_DEPRECATED),
        v6("2001:db8::2", 0, 900)},
       false, -1, "1 temporary, 1 deprecated, 1 refused"},
      {"only link scope: nothing global, nothing skipped", {v6("2001:db8::1", 900, 900, 0, RT_SCOPE_LINK)}, false, -1,
       ""},
      {"a unique local address is refused before the choice",
       {v6("fd00::1", kForever, kForever), v6("2001:db8::2", 10, 10)}, false, 1, "1 refused"},
      {"a 6to4 address of a refused IPv4 address is refused, however long it lives",
       {v6("2002:a00:1::1", kForever, kForever), v6("2001:db8::2", 10, 10)}, false, 1, "1 refused"},
      {"with private addresses allowed a global one still comes before a unique local one",
       {v6("fd00::1", kForever, kForever), v6("2001:db8::2", 10, 10)}, true, 1, ""},
      {"... and private ones among themselves by lifetime",
       {v6("fd00::1", 10, 10), v6("fd00::2", kForever, kForever), v6("fec0::3", 20, 20)}, true, 1, ""},
      {"permanent flag and no lifetimes", {v6("2001:db8::1", kForever, kForever, IFA_F_PERMANENT)}, false, 0, ""},
      {"nothing", {}, false, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const AddressChoice choice = chooseIpv6Address(c.addresses, c.allowPrivate);
    EXPECT_EQ(choice.chosen ? int(*choice.chosen) : -1, c.chosen);
    EXPECT_EQ(skippedText(choice), c.skipped);
  }
}

TEST(InterfaceAddressChoice, Ipv4TakesTheFirstGlobalPrimaryThatIsPublic) {
  const auto v4 = [](const char* text, std::uint32_t flags = 0, unsigned char scope = RT_SCOPE_UNIVERSE) {
    InterfaceAddress a;
    EXPECT_EQ(inet_pton(AF_INET, text, a.bytes), 1) << text;
    a.flags = flags;
    a.scope = scope;
    return a;
  };
  const InterfaceAddress host = v4("127.0.0.1", 0, RT_SCOPE_HOST), secondary = v4("203.0.113.6", IFA_F_SECONDARY),
                         carrierNat = v4("100.64.0.1"), primary = v4("203.0.113.5"), later = v4("198.51.100.1");
  struct Case {
    const char* what;
    std::vector<InterfaceAddress> addresses;
    bool allowPrivate;
    int chosen;
    const char* skipped;
  };
  const Case cases[] = {
      {"past the host-scoped, the secondary and the refused", {host, secondary, carrierNat, primary, later}, false, 3,
       "1 secondary, 1 refused"},
      {"with private addresses allowed, the first primary", {host, secondary, carrierNat, primary}, true, 2, "1 secondary"},
      {"none usable", {host, secondary, carrierNat, v4("10.1.2.3", IFA_F_SECONDARY)}, false, -1,
       "2 secondary, 1 refused"},
      {"nothing global", {host}, false, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const AddressChoice choice = chooseIpv4Address(c.addresses, c.allowPrivate);
    EXPECT_EQ(choice.chosen ? int(*choice.chosen) : -1, c.chosen);
    EXPECT_EQ(skippedText(choice), c.skipped);
    // The host-scoped one is not counted.
    if (!choice.chosen) {
      EXPECT_EQ(choice.global, c.addresses.size() - 1);
    }
  }
}

// Spellings of one service count once, for `agree` and for the bound on sources alike.
TEST(FamilySources, CountServicesNotSpellings) {
  struct Case {
    const char* what;
    std::vector<std::string> list;
    std::int64_t agree;
    std::vector<std::size_t> positions;
    std::vector<std::size_t> sameAs;  // per source: the position of its service's first source, or 0
    std::string fault;
  };
  const std::string a = "http://lookup.example/ip";
  std::vector<std::string> nine;  // eight services, one of them spelt twice
  for (int i = 0; i < 8; ++i) nine.push_back(a + "?n=" + std::to_string(i));
  nine.push_back("HTTP://LOOKUP.example:80/ip?n=3#again");
  std::vector<std::string> nineServices = nine;
  nineServices.back() = a + "?n=8";
  const Case cases[] = {
      {"spellings of one URL, an empty text in between", {a, "", "HTTP://Lookup.Example:80/ip#x", a, "https://lookup.example/ip"},
       2, {1, 3, 4, 5}, {0, 1, 1, 0}, ""},
      {"agree above the services", {a, "HTTP://Lookup.Example:80/ip#x", "https://lookup.example/ip"}, 3,
       {1, 2, 3}, {0, 1, 0}, "config.json: \"agree\" is 3, but IPv4 has 2 sources"},
      {"two spellings alone cannot agree", {a, "http://lookup.example:80/ip"}, 2, {1, 2}, {0, 1},
       "config.json: \"agree\" is 2, but IPv4 has 1 source"},
      {"one interface twice", {"iface:lo", a, "iface:lo"}, 2, {1, 2, 3}, {0, 0, 1}, ""},
      {"names no interface has are compared as written",
       {"iface:ddns-none0", "iface:ddns-none1", "iface:ddns-none0"}, 2, {1, 2, 3}, {0, 0, 1}, ""},
      {"nine spellings of eight services", nine, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 0, 0, 0, 0, 0, 4}, ""},
      {"nine services", nineServices, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0, 0, 0, 0, 0, 0, 0},
       "config.json: \"ipv4hosts\" has 9 sources, at most 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Config conf;
    conf.Ipv4Hosts = c.list;
    conf.Agree = c.agree;
    const FamilySources f = familySources(conf, AF_INET);
    EXPECT_EQ(f.fault, c.fault);
    EXPECT_EQ(f.positions, c.positions);
    std::vector<std::size_t> sameAs;
    for (std::size_t i = 0; i < f.sources.size(); ++i) {
      sameAs.push_back(f.firstOfService(i) == i ? 0 : f.position(f.firstOfService(i)));
    }
    EXPECT_EQ(sameAs, c.sameAs);
  }
}

// `ipv4agree` and `ipv6agree` take the place of `agree` for their family when given; a
// fault names the member that holds the number.
TEST(FamilySources, EachFamilyMayHaveItsOwnAgreement) {
  constexpr std::int64_t kNotGiven = state::kSwitchNotGiven;
  struct Case {
    const char* what;
    std::int64_t agree, ipv4agree, ipv6agree;
    std::size_t agree4, agree6;  // what each family needs
    std::string fault4, fault6;
  } cases[] = {
      {"agree for both", 2, kNotGiven, kNotGiven, 2, 2, "", ""},
      {"each its own", 2, 1, 3, 1, 3, "", ""},
      {"one given, the other from agree", 3, kNotGiven, 1, 3, 1, "", ""},
      {"an own agreement beyond the services", 1, kNotGiven, 4, 1, 4, "",
       "config.json: \"ipv6agree\" is 4, but IPv6 has 3 sources"},
      {"below 1, named as given", 1, 0, -2, 1, 1, "config.json: \"ipv4agree\" is 0", "config.json: \"ipv6agree\" is -2"},
      {"an own one that is good, agree that is not", 0, 2, kNotGiven, 2, 1, "", "config.json: \"agree\" is 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Config conf;
    conf.Ipv4Hosts = {"http://a.example/", "http://b.example/", "http://c.example/"};
    conf.Ipv6Hosts = conf.Ipv4Hosts;
    conf.Agree = c.agree;
    conf.Ipv4Agree = c.ipv4agree;
    conf.Ipv6Agree = c.ipv6agree;
    const FamilySources v4 = familySources(conf, AF_INET), v6 = familySources(conf, AF_INET6);
    EXPECT_EQ(v4.fault, c.fault4);
    EXPECT_EQ(v6.fault, c.fault6);
    EXPECT_EQ(v4.agree, c.agree4);
    EXPECT_EQ(v6.agree, c.agree6);
  }
}

// The family's decision over answers given here: a second spelling is not asked, and an
// answer that came from another source's URL counts for that source's service.
TEST(DecideFamily, AServiceCountsOnceWhateverItsSpellings) {
  struct Answer {
    const char* address;
    const char* finalUrl;  // "": as asked
  };
  struct Case {
    const char* what;
    std::vector<std::string> sources;  // paths of http://lookup.example, or whole URLs
    std::size_t agree;
    std::map<std::string, Answer> answers;
    std::vector<std::string> asked;
    std::string address;
    std::vector<std::size_t> sameAs;
  };
  const Case cases[] = {
      {"a second spelling is not asked", {"/x", "HTTP://Lookup.Example:80/x#y", "/y"}, 2,
       {{"/x", {"203.0.113.10", ""}}, {"/y", {"198.51.100.7", ""}}}, {"/x", "/y"}, "", {0, 1, 0}},
      {"... and the next service still decides", {"/x", "HTTP://Lookup.Example:80/x#y", "/y"}, 2,
       {{"/x", {"203.0.113.10", ""}}, {"/y", {"203.0.113.10", ""}}}, {"/x", "/y"}, "203.0.113.10", {0, 1, 0}},
      {"a redirect to a later source: that one is not asked", {"/r", "/x", "/y"}, 2,
       {{"/r", {"203.0.113.10", "/x"}}, {"/x", {"203.0.113.10", ""}}, {"/y", {"198.51.100.7", ""}}},
       {"/r", "/y"}, "", {0, 1, 0}},
      {"a redirect to an earlier source adds nothing", {"/x", "/r", "/y"}, 2,
       {{"/x", {"203.0.113.10", ""}}, {"/r", {"203.0.113.10", "/x"}}, {"/y", {"198.51.100.7", ""}}},
       {"/x", "/r", "/y"}, "", {0, 1, 0}},
      {"... named by its position as written", {"/y", "/x", "/r"}, 2,
       {{"/y", {"198.51.100.7", ""}}, {"/x", {"203.0.113.10", ""}}, {"/r", {"203.0.113.10", "/x"}}},
       {"/y", "/x", "/r"}, "", {0, 0, 3}},
      {"two redirects to one URL", {"/r", "/s", "/y"}, 2,
       {{"/r", {"203.0.113.10", "/z"}}, {"/s", {"203.0.113.10", "/z"}}, {"/y", {"203.0.113.10", ""}}},
       {"/r", "/s", "/y"}, "203.0.113.10", {0, 1, 0}},
      {"redirects to two URLs are two services", {"/r", "/s"}, 2,
       {{"/r", {"203.0.113.10", "/z"}}, {"/s", {"203.0.113.10", "/w"}}}, {"/r", "/s"}, "203.0.113.10", {0, 0}},
      {"the service failed through one spelling and answers through another", {"/x", "/r"}, 1,
       {{"/x", {"", ""}}, {"/r", {"203.0.113.10", "/x"}}}, {"/x", "/r"}, "203.0.113.10", {0, 1}},
      {"with no service left to agree the rest is not asked", {"/r", "/x", "/y"}, 3,
       {{"/r", {"203.0.113.10", "/x"}}}, {"/r"}, "", {0, 1, 0}},
  };
  const std::string host = "http://lookup.example";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Config conf;
    conf.Agree = std::int64_t(c.agree);
    for (const auto& s : c.sources) conf.Ipv4Hosts.push_back(s.starts_with("/") ? host + s : s);
    conf.Ipv4Hosts.insert(conf.Ipv4Hosts.begin() + 1, "");  // positions are those as written
    const FamilySources family = familySources(conf, AF_INET);
    std::vector<std::string> asked;
    const FamilyLookup lookup = decideFamily(family, AF_INET, [&](const std::string& source, std::size_t) {
      const std::string path = source.substr(host.size());
      asked.push_back(path);
      LookupAnswer answer;
      const auto at = c.answers.find(path);
      if (at == c.answers.end()) return answer;
      answer.answered = true;
      answer.status = 200;
      answer.address = at->second.address;
      answer.finalUrl = host + (*at->second.finalUrl ? at->second.finalUrl : path);
      return answer;
    });
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(lookup.address, c.address);
    std::vector<std::size_t> sameAs;
    for (const SourceResult& r : lookup.results) sameAs.push_back(r.sameServiceAs);
    EXPECT_EQ(sameAs, c.sameAs);
  }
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

// The family's time is shared by its sources: two that never answer end within it.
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

// How long a source that never answered waited, from its time-out text; 0 when the
// family's time was used up before it was asked, -1 when it did not time out.
long waitedMs(const LookupAnswer& answer) {
  if (answer.reason.ends_with("the caller's deadline passed")) return 0;
  std::smatch m;
  static const std::regex timedOut("Operation timed out after (\\d+) milliseconds");
  return std::regex_search(answer.reason, m, timedOut) ? std::stol(m[1]) : -1;
}

// The family's time in shares, scaled down from 60 s to 800 ms (the floor is then
// 200 ms): a source asked when k sources could still change the outcome gets the time
// left / k, at least the floor, or all that is left when less; a source that ended
// early leaves the rest of its share to the next.
TEST(LookupFamily, EachSourceAskedGetsItsShareOfTheTimeLeft) {
  // /stall... never answers, /x... answers at once, /404 fails at once, /slow404 after 100 ms.
  test::LoopbackServer server([](const test::HttpRequest& r) {
    test::HttpReply reply;
    if (r.target.starts_with("/stall")) {
      reply.stall = true;
    } else if (r.target.starts_with("/x")) {
      reply.body = "203.0.113.10";
    } else {
      reply.status = 404;
      if (r.target == "/slow404") reply.delay = std::chrono::milliseconds(100);
    }
    return reply;
  });
  http::Client client(http::lookupSettings({}));  // 60 s for each request by itself
  constexpr std::chrono::milliseconds kTime{800};
  constexpr long kAnswered = -1;  // answered or failed at once: no time-out to read
  constexpr long kSlack = 60;     // ms a time-out may fire late, or the next start earlier
  struct Case {
    const char* what;
    std::size_t agree;
    std::vector<std::string> paths;
    std::vector<long> waited;  // ms, per source: the share of one that stalled, or kAnswered
    bool found;
  };
  const Case cases[] = {
      {"two sources: a stalled first gets half, the second the rest", 1, {"/stall1", "/x1"}, {400, kAnswered}, true},
      {"both stall: half each", 1, {"/stall1", "/stall2"}, {400, 400}, false},
      {"a source that fails at once leaves its share to the next", 1, {"/404", "/stall1", "/stall2"},
       {kAnswered, 400, 400}, false},
      {"at least the floor (not 700/4), then all that is left", 1,
       {"/slow404", "/stall1", "/stall2", "/stall3", "/stall4"}, {kAnswered, 200, 200, 200, 100}, false},
      {"eight sources: the first gets the floor, not an eighth", 1,
       {"/stall1", "/stall2", "/x1", "/x2", "/x3", "/x4", "/x5", "/x6"},
       {200, 200, kAnswered, -2, -2, -2, -2, -2}, true},
      {"agree 2 of 3: a stalled first may still be outvoted by the other two", 2, {"/stall1", "/x1", "/x2"},
       {267, kAnswered, kAnswered}, true},
      {"agree 2 of 3: the stalled second gets half, the third the rest", 2, {"/x1", "/stall1", "/x2"},
       {kAnswered, 400, kAnswered}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FamilySources sources;
    sources.agree = c.agree;
    for (const std::string& path : c.paths) sources.sources.push_back(server.url() + path);
    const auto start = std::chrono::steady_clock::now();
    const FamilyLookup lookup = lookUpFamily(client, sources, AF_INET, kTime);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, kTime + std::chrono::milliseconds(2 * kSlack));
    EXPECT_EQ(lookup.address, c.found ? "203.0.113.10" : "");
    ASSERT_EQ(lookup.results.size(), c.waited.size());
    for (std::size_t i = 0; i < c.waited.size(); ++i) {
      SCOPED_TRACE("source " + std::to_string(i + 1) + ": " + lookup.results[i].answer.reason);
      const bool asked = c.waited[i] >= kAnswered;  // -2: not asked, the outcome was known
      EXPECT_EQ(lookup.results[i].asked, asked);
      if (!asked) continue;
      const long waited = waitedMs(lookup.results[i].answer);
      if (c.waited[i] == kAnswered) {
        EXPECT_EQ(waited, kAnswered);
      } else {
        EXPECT_NEAR(waited, c.waited[i], kSlack);
      }
    }
  }
}

// The decision among answers, as the sources gave them: with a suffix the first 64 bits
// are what is published and what must agree; the line when no address was agreed names
// each source asked by its position, and says when the answers agreed but were too few.
TEST(DecideFamily, AgreementAndTheLineWhenThereIsNone) {
  struct Case {
    const char* what;
    int af;
    std::string suffix;
    std::size_t agree;
    std::vector<std::string> answers;  // per source: the address, "" for a failure
    std::string address;               // published; "" : none
    std::string line;                  // of disagreementLine, "" for none; ORIGIN: http://s
  };
  const Case cases[] = {
      {"with a suffix the prefixes agree", AF_INET6, "::1a2b:3c4d:5e6f:7081", 2,
       {"2001:db8:5:6::7", "2001:db8:5:6::9"}, "2001:db8:5:6:1a2b:3c4d:5e6f:7081", ""},
      {"... and with a suffix other prefixes do not", AF_INET6, "::1a2b:3c4d:5e6f:7081", 2,
       {"2001:db8:5:6::7", "2001:db8:5:7::7"}, "",
       "IPv6 sources disagree: #1 http://s 2001:db8:5:6::7, #2 http://s 2001:db8:5:7::7"},
      {"without a suffix the whole address counts", AF_INET6, "", 2, {"2001:db8:5:6::7", "2001:db8:5:6::9"}, "",
       "IPv6 sources disagree: #1 http://s 2001:db8:5:6::7, #2 http://s 2001:db8:5:6::9"},
      {"one address, one failure, two needed", AF_INET, "", 2, {"203.0.113.10", ""}, "",
       "IPv4 sources: only 1 of 2 needed gave an address: #1 http://s 203.0.113.10, #2 http://s failed"},
      {"three needed: after a failure the last cannot make it so, and is not asked", AF_INET, "", 3,
       {"203.0.113.10", "", "203.0.113.10"}, "",
       "IPv4 sources: only 1 of 3 needed gave an address: #1 http://s 203.0.113.10, #2 http://s failed"},
      {"two that agree, three needed", AF_INET, "", 3, {"203.0.113.10", "", "203.0.113.10", ""}, "",
       "IPv4 sources: only 2 of 3 needed gave an address: #1 http://s 203.0.113.10, #2 http://s failed, "
       "#3 http://s 203.0.113.10, #4 http://s failed"},
      {"a failure among disagreeing answers", AF_INET, "", 2, {"203.0.113.10", "", "198.51.100.7"}, "",
       "IPv4 sources disagree: #1 http://s 203.0.113.10, #2 http://s failed, #3 http://s 198.51.100.7"},
      {"no source gave an address: no line", AF_INET, "", 2, {"", "", ""}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FamilySources sources;
    sources.agree = c.agree;
    sources.suffix = c.suffix;
    for (std::size_t i = 0; i < c.answers.size(); ++i) sources.sources.push_back("http://s/" + std::to_string(i));
    std::vector<std::size_t> inPlay;
    const FamilyLookup lookup = decideFamily(sources, c.af, [&](const std::string& source, std::size_t k) {
      inPlay.push_back(k);
      LookupAnswer answer;
      answer.address = c.answers[std::stoul(source.substr(source.rfind('/') + 1))];
      if (answer.address.empty()) answer.reason = "status 404";
      return answer;
    });
    EXPECT_EQ(lookup.address, c.address);
    EXPECT_EQ(disagreementLine(lookup, c.af), c.line);
    // Every source left is in play while the outcome is open.
    for (std::size_t i = 0; i < inPlay.size(); ++i) EXPECT_EQ(inPlay[i], c.answers.size() - i);
  }
}

}  // namespace
}  // namespace ddns::sources
