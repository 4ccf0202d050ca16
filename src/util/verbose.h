// The --verbose lines: one diagnostic line per step on standard error.
#pragma once

#include <string_view>

namespace ddns::util {

void setVerbose(bool on);
bool verbose();

// Writes `line` as a diagnostic line when verbose output is on (of priority debug
// where standard error is the journal's stream). The caller has made
// every text from outside in it printable, and put no secret in it.
void verboseLine(std::string_view line);

}  // namespace ddns::util
