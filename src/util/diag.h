// Diagnostic lines on standard error.
#pragma once

#include <string_view>

namespace ddns::util {

// Writes "YYYY/MM/DD HH:MM:SS message\n" (local date and time) to standard
// error, the whole line handed to one write call. A message that already ends in
// "\n" gets no second one.
void diagnosticLine(std::string_view message);

// The same for a line that reports a failure or a warning: where standard error is
// the journal's stream, each line carries the matching syslog priority prefix.
void diagnosticFailure(std::string_view message);
void diagnosticWarning(std::string_view message);

// Writes all of `text` to `fd`, going on after short writes and EINTR; false on failure.
bool writeAll(int fd, std::string_view text);

}  // namespace ddns::util
