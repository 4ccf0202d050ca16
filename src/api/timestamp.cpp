#include "api/timestamp.h"

#include <cstdio>

namespace ddns::api {

std::string UtcSecond::text() const {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{time - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()));
  return buf;
}

UtcSecond toUtcSecond(std::chrono::system_clock::time_point t) {
  return UtcSecond{std::chrono::floor<std::chrono::seconds>(t)};
}

}  // namespace ddns::api
