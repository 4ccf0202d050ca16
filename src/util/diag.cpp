#include "util/diag.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

namespace ddns::util {

void diagnosticLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[32] = "";
  if (localtime_r(&now, &local) != nullptr) {
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  }
  std::string line = stamp;
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');

  // The whole line goes to one write call (a second only after a short write), which
  // keeps it whole next to other writers.
  writeAll(STDERR_FILENO, line);
}

void diagnosticFailure(std::string_view message) { diagnosticLine(message); }

void diagnosticWarning(std::string_view message) { diagnosticLine(message); }

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace ddns::util
