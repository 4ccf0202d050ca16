#include "state/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "util/paths.h"

namespace ddns::state {
namespace {

void fail(InputFile& f, int err) {
  f.error = err;
  f.failure = std::strerror(err);
}

}  // namespace

// A chain longer than the system's own bound ends at a link, which the open then
// refuses (ELOOP). The owner test is that of the kernel's protected_symlinks in a
// sticky directory, here for every directory: root follows only root's links.
std::optional<std::string> endOfLinks(std::string path) {
  const bool refuseForeignLinks = ::geteuid() == 0;
  for (int links = 0; links < 40; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (refuseForeignLinks && st.st_uid != ::geteuid()) return std::nullopt;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n < 0 || std::size_t(n) >= sizeof buf) return path;
    const std::string link(buf, std::size_t(n));
    path = link.starts_with('/') ? link : util::directoryOf(path) + "/" + link;
  }
  return path;
}

InputFile openInput(const std::string& path) {
  InputFile f;
  if (path.empty()) {
    fail(f, ENOENT);
    return f;
  }
  const std::optional<std::string> end = endOfLinks(path);
  if (!end) {
    f.failure = kForeignLink;
    return f;
  }
  f.viaLink = *end != path;
  f.dirPath = util::directoryOf(*end);
  f.name = util::fileNameOf(*end);
  if (f.name.empty()) f.name = ".";  // a path ending in "/" names the directory itself
  f.dir = util::Fd(::open(f.dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!f.dir && errno == EACCES) {
    // A directory that may be searched but not listed still serves for the *at calls.
    f.dir = util::Fd(::open(f.dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  if (!f.dir) {
    fail(f, errno);
    return f;
  }
  util::Fd fd(::openat(f.dir.get(), f.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == ENOENT && f.viaLink) {
    // A descriptor's link in /proc (/dev/stdin, /dev/fd/N) names a pipe or a socket by
    // no path ("pipe:[N]"): only the kernel follows it. Such a file is never read or
    // written, but it is there, and is refused as not a regular file.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      fd = util::Fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    } else {
      errno = ENOENT;
    }
  }
  if (!fd || ::fstat(fd.get(), &f.st) != 0) {
    fail(f, errno);
    return f;
  }
  // A directory is read like a file and fails with the system's own reason.
  f.special = !S_ISREG(f.st.st_mode) && !S_ISDIR(f.st.st_mode);
  if (!f.special) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  f.file.reset(::fdopen(fd.get(), "r"));
  if (!f.file) {
    fail(f, errno);
    return f;
  }
  (void)fd.release();
  return f;
}

}  // namespace ddns::state
