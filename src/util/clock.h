// The local time stamps the program prints and stores.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace ddns::util {

// A strftime layout for a letter pattern: Y y m d H g i s become year, two-digit
// year, month, day, hour (24 h), hour (12 h), minute and second.
std::string strftimeLayout(std::string_view pattern);

// The local time `t` formatted with a strftimeLayout layout.
std::string formatTime(const std::string& layout, std::time_t t);

// The current local time as "YYYY-MM-DD HH:MM:SS".
std::string timestampNow();

}  // namespace ddns::util
