// The UTC time stamp of a request, as the DNS API wants it.
#pragma once

#include <chrono>
#include <string>

namespace ddns::api {

// A point in time cut to the whole second, shown in UTC: 2024-03-05T07:08:09Z.
struct ISO6801Time {
  std::chrono::sys_seconds time{};

  std::string text() const;
  bool operator==(const ISO6801Time&) const = default;
};

// The same time cut to the whole second, labelled UTC.
ISO6801Time NewISO6801Time(std::chrono::system_clock::time_point t);

// `t` converted to UTC, in the text form of ISO6801Time.
std::string GetISO8601TimeStamp(std::chrono::system_clock::time_point t);

}  // namespace ddns::api
