// Messages on standard output (diagnostic lines on standard error: util/diag.h).
#pragma once

#include <string_view>

namespace ddns::util {

// Writes all of `text` to standard output (going on after short writes); failures are ignored.
void printMessage(std::string_view text);

// The same for a line that reports a failure (printFailure) or a warning (printWarning).
// Where standard output is the journal's stream, each line of `text` carries the
// matching syslog priority prefix; anywhere else the bytes are those of printMessage.
void printFailure(std::string_view text);
void printWarning(std::string_view text);

}  // namespace ddns::util
