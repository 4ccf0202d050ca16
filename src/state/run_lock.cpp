#include "state/run_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "state/input_file.h"
#include "util/paths.h"

namespace ddns::state {

RunLock::Result RunLock::acquire(const std::string& statePath, bool lockMissing) {
  // A link root does not follow: the open refuses the state, and no lock file is
  // made where that link points.
  if (!endOfLinks(statePath)) return Result::Unavailable;
  // Every link followed, so that two names of one state share one lock.
  auto target = util::resolvePath(statePath);
  if (!target) {
    // A state not there yet (its name missing, not a link) is locked beside where it will be.
    struct stat st;
    if (!lockMissing || ::lstat(statePath.c_str(), &st) == 0 || errno != ENOENT) return Result::Unavailable;
    const auto dir = util::resolvePath(util::directoryOf(statePath));
    if (!dir) return Result::Unavailable;
    target = (*dir == "/" ? "" : *dir) + "/" + util::fileNameOf(statePath);
  }
  const std::string dir = util::directoryOf(*target);
  const std::string name = util::fileNameOf(*target);
  const std::string lockPath = (dir == "/" ? "" : dir) + "/." + name + ".lock";

  // Read access is enough for flock, so a lock file made by another user works as
  // long as it is readable. O_NONBLOCK: a FIFO of that name must not hold the run.
  util::Fd fd(::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
  std::string locked = lockPath;
  struct stat st;
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
  if (!fd) {
    fd = util::Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    locked = dir;
  }
  if (!fd) return Result::Unavailable;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    fd.reset();
    if (err != EWOULDBLOCK) return Result::Unavailable;
    lockedPath_ = std::move(locked);
    return Result::Busy;
  }
  fd_ = std::move(fd);
  lockedPath_ = std::move(locked);
  return Result::Held;
}

}  // namespace ddns::state
