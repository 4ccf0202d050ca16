#include "app/output.h"

#include <unistd.h>

#include "util/diag.h"

namespace ddns {

void printMessage(std::string_view text) { util::writeAll(STDOUT_FILENO, text); }

}  // namespace ddns
