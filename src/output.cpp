#include "output.h"

#include <cerrno>
#include <ctime>
#include <string>
#include <unistd.h>

namespace ddns {
namespace {

void writeFd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(std::size_t(n));
  }
}

}  // namespace

void printMessage(std::string_view text) { writeFd(STDOUT_FILENO, text); }

void diagnosticLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(stamp, n);
  line += message;
  if (!line.ends_with('\n')) line += '\n';
  writeFd(STDERR_FILENO, line);
}

}  // namespace ddns
