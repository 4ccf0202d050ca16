/*
 * Writes messages straight to standard output, unbuffered, carrying on after short writes and
 * interrupted calls; another error silently drops the rest.
 */
#include "output.h"

#include <cerrno>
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

}  // namespace ddns
