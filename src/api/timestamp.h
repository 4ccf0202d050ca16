// The UTC time stamp of a request, as the DNS API wants it.
#pragma once

#include <chrono>
#include <string>

namespace ddns::api {

// A point in time cut to the whole second, shown in UTC: 2024-03-05T07:08:09Z.
struct UtcSecond {
  std::chrono::sys_seconds time{};

  std::string text() const;
  bool operator==(const UtcSecond&) const = default;
};

// The same time cut to the whole second, labelled UTC.
UtcSecond toUtcSecond(std::chrono::system_clock::time_point t);

}  // namespace ddns::api
