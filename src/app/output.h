// Messages on standard output (diagnostic lines on standard error: util/diag.h).
#pragma once

#include <string_view>

namespace ddns {

// Writes all of `text` to standard output (going on after short writes); failures are ignored.
void printMessage(std::string_view text);

}  // namespace ddns
