// Unknown members of config.json and the nearest known key offered for each.
#include <gtest/gtest.h>

#include <tuple>

#include "app/check.h"

namespace ddns {
namespace {

TEST(UnknownSettings, NearestKnownKeyWithinTwoEdits) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> unknown;  // key, nearest
  } cases[] = {
      {R"({"ipv4hots": "x", "appsecert": "s", "kye": "home"})",
       {{"ipv4hots", "ipv4host"}, {"appsecert", "appsecret"}, {"kye", "key"}}},
      {R"({"IPV6HOTS": 1, "Ipv4Host": "", "LOOP": 2, "logtime": 1})", {{"IPV6HOTS", "ipv6host"}}},
      {R"({"colour": "blue", "x": 1, "sleeping": 5})", {{"colour", ""}, {"x", ""}, {"sleeping", ""}}},
      {R"({"domain": {"kye": 1}, "list": [{"kye": 2}]})", {{"list", ""}}},  // top level only
      {R"({"slep": 1} trailing)", {{"slep", "sleep"}}},
      {R"({"lop": 1, "bad": )", {{"lop", "loop"}, {"bad", ""}}},  // what came before a syntax error
      {R"({"agre": 2, "ipv4hosts": [], "Private": 1, "ipv6sufix": "::1"})", {{"agre", "agree"}, {"ipv6sufix", "ipv6suffix"}}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& u : unknownSettings(c.text)) got.emplace_back(u.key, u.nearest);
    EXPECT_EQ(got, c.unknown);
  }
  const std::string longKey(100000, 'k');
  const auto u = unknownSettings("{\"" + longKey + "\": 1}");
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].nearest, "");
}

TEST(UnknownSettings, MembersOfHostsEntriesAreNamedByTheirPlace) {
  struct Case {
    const char* text;
    std::vector<std::tuple<std::string, std::string, bool>> unknown;  // key, nearest, a setting of the run
  } cases[] = {
      {R"({"hosts": [{"key": "vpn", "domian": "example.org"}, {"KEY": "nas", "IPv6": 0, "ipv4s": 1}]})",
       {{"hosts[0].domian", "domain", false}, {"hosts[1].ipv4s", "ipv4", false}}},
      // The sources and the other settings of the run are not members of an entry.
      {R"({"hosts": [{"key": "a", "agree": 2, "ipv6suffix": "::1", "Ping": "x", "hosts": []}]})",
       {{"hosts[0].agree", "", true}, {"hosts[0].ipv6suffix", "", true}, {"hosts[0].Ping", "", true},
        {"hosts[0].hosts", "", true}}},
      // N counts every element, those that are no object too; the order is the file's.
      {R"({"kye": 1, "hosts": [null, 3, {"colour": 1, "x": {"deeper": 1}}], "lop": 1})",
       {{"kye", "key", false}, {"hosts[2].colour", "", false}, {"hosts[2].x", "", false}, {"lop", "loop", false}}},
      // The last list of that name counts, spelt as the file spells it.
      {R"({"hosts": [{"a": 1}], "Hosts": [{"kye": "x"}], "HOSTS": null})", {{"Hosts[0].kye", "key", false}}},
      // Objects elsewhere are not looked into.
      {R"({"ipv4hosts": [{"kye": 1}], "domain": {"hosts": [{"kye": 1}]}})", {}},
      {R"({"hosts": [{"key": "a"}, {"kye": 1, )", {{"hosts[1].kye", "key", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::tuple<std::string, std::string, bool>> got;
    for (const auto& u : unknownSettings(c.text)) got.emplace_back(u.key, u.nearest, u.ofTheRun);
    EXPECT_EQ(got, c.unknown);
  }
}

}  // namespace
}  // namespace ddns
