/*
 * Keeps a switch separate from the one in util, and writes lines without a priority.
 */
#include "verbose.h"

#include "util/diag.h"

namespace ddns {
namespace {

bool gVerbose = false;

}  // namespace

void setVerbose(bool on) { gVerbose = on; }
bool verbose() { return gVerbose; }

void verboseLine(std::string_view line) {
  if (gVerbose) util::diagnosticLine(line);
}

}  // namespace ddns
