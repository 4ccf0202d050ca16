// Diagnostic lines on standard error.
#pragma once

#include <string_view>

namespace ddns::util {

// Writes "YYYY/MM/DD HH:MM:SS message\n" (local date and time) to standard
// error in a single write. A message that already ends in "\n" gets no second one.
void diagnosticLine(std::string_view message);

}  // namespace ddns::util
