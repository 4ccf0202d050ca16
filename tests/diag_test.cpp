// Diagnostic lines on standard error.
#include "util/diag.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "support/scoped_env.h"

namespace ddns::util {
namespace {

std::string captured(std::string_view message) {
  testing::internal::CaptureStderr();
  diagnosticLine(message);
  return testing::internal::GetCapturedStderr();
}

TEST(DiagnosticLine, StampMessageAndOneLineBreak) {
  struct Case {
    std::string message, after;  // `after`: what follows "YYYY/MM/DD HH:MM:SS "
  };
  const Case cases[] = {
      {"Get HttpTimeout from env error: bad.", "Get HttpTimeout from env error: bad.\n"},
      {"ends in a break\n", "ends in a break\n"},
      {"two\nlines", "two\nlines\n"},
      {"", "\n"},
  };
  const std::regex stamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  for (const Case& c : cases) {
    const std::string line = captured(c.message);
    ASSERT_GE(line.size(), 20u) << line;
    EXPECT_TRUE(std::regex_match(line.substr(0, 20), stamp)) << line;
    EXPECT_EQ(line.substr(20), c.after);
  }
}

TEST(DiagnosticLine, LocalTime) {
  const test::ScopedEnv tz("TZ", "Pacific/Kiritimati");  // UTC+14: local date and hour differ from UTC's
  const auto text = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
    return std::string(buf);
  };
  const std::time_t before = std::time(nullptr);
  std::tm local{};
  localtime_r(&before, &local);
  ASSERT_EQ(local.tm_gmtoff, 14 * 3600) << "time zone data for Pacific/Kiritimati missing?";

  const std::string line = captured("x");
  const std::time_t after = std::time(nullptr);
  bool matched = false;
  for (std::time_t t = before; t <= after; ++t) matched = matched || line == text(t) + "x\n";
  EXPECT_TRUE(matched) << line;
}

}  // namespace
}  // namespace ddns::util
