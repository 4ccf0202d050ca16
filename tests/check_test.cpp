// Unknown members of config.json and the nearest known key offered for each.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ddns
