#include "util/output.h"

#include <unistd.h>

#include "util/diag.h"

namespace ddns::util {

void printMessage(std::string_view text) { util::writeAll(STDOUT_FILENO, text); }

void printFailure(std::string_view text) {
  util::writeWithPriority(STDOUT_FILENO, util::Priority::Error, text);
}

void printWarning(std::string_view text) {
  util::writeWithPriority(STDOUT_FILENO, util::Priority::Warning, text);
}

}  // namespace ddns::util
