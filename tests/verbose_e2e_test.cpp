// The verbose switch: util::verboseLine writes only while it is on, and a run with -v
// writes one time-stamped line per step, with no secret, signed query or password.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/output_lines.h"
#include "support/updater_env.h"
#include "util/verbose.h"

namespace ddns::test {
namespace {

TEST(VerboseSwitch, LinesOnlyWhileItIsOn) {
  testing::internal::CaptureStderr();
  util::setVerbose(false);
  util::verboseLine("off");
  util::setVerbose(true);
  const bool on = util::verbose();
  util::verboseLine("on");
  util::setVerbose(false);
  util::verboseLine("off again");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(on);
  EXPECT_FALSE(util::verbose());
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d on\n)"))) << err;
}

class VerboseRun : public UpdaterTest {
 protected:
  RunResult runWith(std::vector<std::string> args) {
    RunOptions o = options();
    o.args = std::move(args);
    return runChecked(o);
  }
};

TEST_F(VerboseRun, OneLinePerStepAndNoSecret) {
  auto config = baseConfig();
  config["ipv6"] = 1;
  const std::string port = lookupOrigin().substr(lookupOrigin().rfind(':'));
  config["ipv4host"] = "http://user:pass%40word@127.0.0.1" + port + "/v4?token=abc";
  writeConfig(config);
  writeState(knownIds("198.51.100.1", "2001:db8::1"));
  // The A update goes through; the AAAA update is refused with a code that holds an escape.
  dns_.editAnswers("UpdateDomainRecord", [](nlohmann::ordered_json&) {}, 1);
  HttpReply refused;
  refused.status = 400;
  refused.headers = {{"Content-Type", "application/json"}};
  refused.body = R"({"RequestId":"R-2","Code":"Forbidden\u001b[31m","Message":"no"})";
  dns_.misbehave("UpdateDomainRecord", refused, 1);

  const auto r = runWith({"-v"});
  const std::string lookup = lookupOrigin();
  EXPECT_EQ(unstamped(r.err),
            (std::vector<std::string>{
                "lookup A " + lookup,
                "answer lookup A: status 200, \"203.0.113.7\"",
                "request DescribeDomainRecords home.example.com A",
                "answer DescribeDomainRecords: status 200, 1 record(s) listed, 1 in all",
                "request UpdateDomainRecord home.example.com A 203.0.113.7 (record " + aId_ + ")",
                "answer UpdateDomainRecord: status 200, ok",
                "lookup AAAA " + lookupOrigin("/v6"),
                "answer lookup AAAA: status 200, \"2001:db8::7\"",
                "request DescribeDomainRecords home.example.com AAAA",
                "answer DescribeDomainRecords: status 200, 1 record(s) listed, 1 in all",
                "request UpdateDomainRecord home.example.com AAAA 2001:db8::7 (record " + aaaaId_ + ")",
                "answer UpdateDomainRecord: status 400, Code Forbidden\\x1b[31m",
                "state written to " + dir_.file("database.json"),
            }));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;  // the refused update, as without -v
  EXPECT_EQ(r.status, 3);
  for (const char* hidden : {"pass%40word", "token", kKeyId}) {
    EXPECT_EQ(r.err.find(hidden), std::string::npos) << hidden;
  }
  EXPECT_EQ(state().Ipv4, "203.0.113.7");
}

}  // namespace
}  // namespace ddns::test
