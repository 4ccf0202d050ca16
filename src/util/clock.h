// The local time stamps the program prints and stores.
#pragma once

#include <ctime>
#include <string>

namespace ddns::util {

// The local time `t` as "YYYY-MM-DD HH:MM:SS": the time stamps the state and the
// own-record lines carry. "" when `t` has no local time.
std::string localTimestamp(std::time_t t);

// The local time `t` as "YYYY/MM/DD HH:MM:SS": the stamp that starts a diagnostic
// line. "" when `t` has no local time.
std::string diagnosticTimestamp(std::time_t t);

// localTimestamp of the current time.
std::string timestampNow();

}  // namespace ddns::util
