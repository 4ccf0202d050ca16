/*
 * Prints messages on standard output, with an optional prefix on their lines. The prefix is one
 * process-wide string that LinePrefix objects swap in and put back, so they must end in the
 * reverse order of their creation, as nested scopes do. The print functions pass text through
 * withPrefix first, so a journal priority lands ahead of the prefix.
 */
#include "util/output.h"

#include <unistd.h>

#include <utility>

#include "util/diag.h"

namespace ddns::util {
namespace {

std::string& currentPrefix() {
  static std::string prefix;
  return prefix;
}

// `text` with the prefix before each of its lines; as it is without one.
std::string_view withPrefix(std::string_view text, std::string& buffer) {
  const std::string& prefix = currentPrefix();
  // Here the result views the caller's text; otherwise it views `buffer`, which must outlive it.
  if (prefix.empty() || text.empty()) return text;
  buffer.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // The line includes its "\n" if it has one: "a\nb" is cut at 0-2 and 2-3.
    const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
    buffer += prefix;
    buffer.append(text.substr(start, stop - start));
    start = stop;
  }
  return buffer;
}

}  // namespace

LinePrefix::LinePrefix(std::string prefix) : previous_(std::exchange(currentPrefix(), std::move(prefix))) {}

LinePrefix::~LinePrefix() { currentPrefix() = std::move(previous_); }

void printMessage(std::string_view text) {
  std::string buffer;
  util::writeAll(STDOUT_FILENO, withPrefix(text, buffer));
}

void printFailure(std::string_view text) {
  std::string buffer;
  util::writeWithPriority(STDOUT_FILENO, util::Priority::Error, withPrefix(text, buffer));
}

void printWarning(std::string_view text) {
  std::string buffer;
  util::writeWithPriority(STDOUT_FILENO, util::Priority::Warning, withPrefix(text, buffer));
}

void printNotice(std::string_view text) {
  std::string buffer;
  util::writeWithPriority(STDOUT_FILENO, util::Priority::Notice, withPrefix(text, buffer));
}

}  // namespace ddns::util
