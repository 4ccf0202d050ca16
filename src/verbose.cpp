#include "verbose.h"

#include "util/diag.h"
#include "util/printable.h"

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

namespace ddns {

std::string urlOrigin(std::string_view url) {
  const auto scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  const std::string prefix = scheme == std::string_view::npos ? "" : std::string(url.substr(0, scheme + 3));
  return util::printable(prefix + std::string(rest));
}

}  // namespace ddns
