/*
 * Keeps a process-wide switch, initially off, that decides whether verboseLine writes its line or
 * drops it.
 */
#include "util/verbose.h"

#include "util/diag.h"

namespace ddns::util {
namespace {

bool gVerbose = false;

}  // namespace

void setVerbose(bool on) { gVerbose = on; }
bool verbose() { return gVerbose; }

void verboseLine(std::string_view line) {
  if (gVerbose) diagnosticWithPriority(Priority::Debug, line);
}

}  // namespace ddns::util
