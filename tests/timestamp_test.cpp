// The UTC time stamp of requests.
#include "api/timestamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace ddns::api {
namespace {

using namespace std::chrono;

TEST(UtcSecond, TextOfWholeUtcSeconds) {
  struct Case {
    system_clock::time_point t;
    const char* text;
  };
  // 2100 is no leap year, so 24 hours after 28 February is 1 March, while 2024 does have a 29th.
  // Half a second before the epoch must floor to second -1, 23:59:59; cutting towards zero would
  // give 1970-01-01T00:00:00Z.
  const Case cases[] = {
      {sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
      {sys_days{2024y / March / 5} + 7h + 8min + 9s, "2024-03-05T07:08:09Z"},
      // Fractions are cut, never rounded up.
      {sys_days{2024y / March / 5} + 7h + 8min + 9s + 999999us, "2024-03-05T07:08:09Z"},
      {sys_days{2024y / February / 29} + 23h + 59min + 59s + 500ms, "2024-02-29T23:59:59Z"},
      {sys_days{2023y / December / 31} + 23h + 59min + 59s, "2023-12-31T23:59:59Z"},
      // Before the epoch the cut goes down to the calendar second.
      {sys_days{1970y / January / 1} - 500ms, "1969-12-31T23:59:59Z"},
      {sys_days{2100y / February / 28} + 24h, "2100-03-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toUtcSecond(c.t).text(), c.text);
  }
}

TEST(UtcSecond, YearHasFourDigits) {
  // The year 999 is padded with a zero to keep the width fixed.
  EXPECT_EQ(UtcSecond{sys_days{999y / July / 4} + 1h}.text(), "0999-07-04T01:00:00Z");
  // 86399 s is 24 * 3600 - 1, the last second of the day.
  EXPECT_EQ(UtcSecond{sys_days{9999y / December / 31} + 86399s}.text(), "9999-12-31T23:59:59Z");
}

TEST(UtcSecond, SameSecondIsEqual) {
  const auto t = sys_days{2024y / March / 5} + 7h;
  // 999 ms later is still within the same second; a full second later is not.
  EXPECT_EQ(toUtcSecond(t), toUtcSecond(t + 999ms));
  EXPECT_NE(toUtcSecond(t), toUtcSecond(t + 1s));
}

}  // namespace
}  // namespace ddns::api
