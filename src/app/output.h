// Messages on standard output (diagnostic lines on standard error: util/diag.h).
#pragma once

#include <string_view>

namespace ddns {

// Writes `text` to standard output in one write; failures are ignored.
void printMessage(std::string_view text);

}  // namespace ddns
