/*
 * Sends messages, failures and warnings alike to standard output, through one shared write with no
 * prefix added.
 */
#include "app/output.h"

#include <unistd.h>

#include "util/diag.h"

namespace ddns {

void printMessage(std::string_view text) { util::writeAll(STDOUT_FILENO, text); }

void printFailure(std::string_view text) { printMessage(text); }

void printWarning(std::string_view text) { printMessage(text); }

}  // namespace ddns
