/*
 * Builds time-stamped lines and writes them to a descriptor in full. A diagnostic passes through
 * stampedLine and then goes either straight to writeAll or through writeWithPriority, which adds
 * prefixes only where gJournal marks the descriptor. setJournalStream fills those flags, so it has
 * to run before the first line that should carry a prefix.
 */
#include "util/diag.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "util/clock.h"

namespace ddns::util {
namespace {

// Standard output and standard error: whether each is the journal's stream.
bool gJournal[3] = {false, false, false};

// "YYYY/MM/DD HH:MM:SS message\n".
std::string stampedLine(std::string_view message) {
  std::string line = diagnosticTimestamp(std::time(nullptr));
  if (!line.empty()) line.push_back(' ');
  line.append(message);
  // The empty test comes first because back() on an empty string is undefined.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

// Reads a whole decimal number; false for anything else (sign, blanks, nothing, too large).
bool readNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first non-digit and still reports success, so "12a" is rejected only
  // because `end` falls short of the text's end.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

void diagnosticLine(std::string_view message) {
  // The whole line goes to one write call (a second only after a short write), which
  // keeps it whole next to other writers.
  writeAll(STDERR_FILENO, stampedLine(message));
}

void diagnosticWithPriority(Priority priority, std::string_view message) {
  writeWithPriority(STDERR_FILENO, priority, stampedLine(message));
}

void diagnosticFailure(std::string_view message) { diagnosticWithPriority(Priority::Error, message); }

void diagnosticWarning(std::string_view message) { diagnosticWithPriority(Priority::Warning, message); }

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write, say 10 of 25 bytes, the next round sends the remaining 15.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void setJournalStream(std::string_view journalStream) {
  // Cleared before parsing, so a malformed value also switches off what an earlier call had set.
  gJournal[STDOUT_FILENO] = gJournal[STDERR_FILENO] = false;
  const auto colon = journalStream.find(':');
  std::uint64_t device = 0, inode = 0;
  if (colon == std::string_view::npos || !readNumber(journalStream.substr(0, colon), device) ||
      !readNumber(journalStream.substr(colon + 1), inode)) {
    return;
  }
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st{};
    // Device and inode together identify a file; a descriptor that fstat cannot examine stays
    // unmarked.
    gJournal[fd] = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == device &&
                   static_cast<std::uint64_t>(st.st_ino) == inode;
  }
}

// The descriptor test comes first and keeps other numbers from indexing the array.
bool isJournalStream(int fd) { return (fd == STDOUT_FILENO || fd == STDERR_FILENO) && gJournal[fd]; }

bool writeWithPriority(int fd, Priority priority, std::string_view text) {
  if (!isJournalStream(fd)) return writeAll(fd, text);
  const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
  std::string lines;
  lines.reserve(text.size() + prefix.size() * 2);
  bool lineStart = true;
  for (const char c : text) {
    if (lineStart) lines += prefix;
    lines.push_back(c);
    // The prefix waits for the next character, so a final "\n" is followed by none: "a\nb\n" as
    // Error becomes "<3>a\n<3>b\n".
    lineStart = c == '\n';
  }
  return writeAll(fd, lines);
}

}  // namespace ddns::util
