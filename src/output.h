// The program's two output channels: messages on standard output, and
// diagnostic lines ("YYYY/MM/DD HH:MM:SS message") on standard error.
#pragma once

#include <string_view>

namespace ddns {

// Writes `text` to standard output in one write; failures are ignored.
void printMessage(std::string_view text);

// Writes "YYYY/MM/DD HH:MM:SS message\n" (local time) to standard error in one
// write; no second line break when the message ends in one.
void diagnosticLine(std::string_view message);

}  // namespace ddns
