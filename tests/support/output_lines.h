// Lines of a run's output, as the end-to-end tests compare them.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ddns::test {

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The diagnostic lines without their "YYYY/MM/DD HH:MM:SS " stamps.
inline std::vector<std::string> unstamped(const std::string& err) {
  static const std::regex kStamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
  std::vector<std::string> out;
  for (const auto& line : lines(err)) {
    EXPECT_TRUE(std::regex_search(line, kStamp)) << line;
    out.push_back(std::regex_replace(line, kStamp, ""));
  }
  return out;
}

}  // namespace ddns::test
