#include "app/run_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/input_file.h"
#include "util/paths.h"

namespace ddns {

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

RunLock::Result RunLock::acquire(const std::string& statePath) {
  // A link root does not follow: the open refuses the state, and no lock file is
  // made where that link points.
  if (!endOfLinks(statePath)) return Result::Unavailable;
  // Every link followed, so that two names of one state share one lock.
  const auto target = util::resolvePath(statePath);
  if (!target) return Result::Unavailable;
  const std::string dir = util::directoryOf(*target);
  const std::string name = util::fileNameOf(*target);
  const std::string lockPath = (dir == "/" ? "" : dir) + "/." + name + ".lock";

  // Read access is enough for flock, so a lock file made by another user works as
  // long as it is readable. O_NONBLOCK: a FIFO of that name must not hold the run.
  int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  std::string locked = lockPath;
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    locked = dir;
  }
  if (fd < 0) return Result::Unavailable;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) return Result::Unavailable;
    lockedPath_ = std::move(locked);
    return Result::Busy;
  }
  fd_ = fd;
  lockedPath_ = std::move(locked);
  return Result::Held;
}

}  // namespace ddns
