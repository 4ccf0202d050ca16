// One run at a time per state file: an exclusive lock held for the run's life.
#pragma once

#include <string>

#include "util/fd.h"

namespace ddns::state {

class RunLock {
 public:
  enum class Result { Held, Busy, Unavailable };

  RunLock() = default;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock of the state file at `statePath` without waiting. The state
  // file is replaced by a rename, so the lock sits on something that stays: the
  // file ".NAME.lock" beside the state's final target (made empty when missing),
  // or, where that file cannot be opened or made, the state's directory itself.
  // With `lockMissing`, a state not there yet (its name missing in a directory
  // that is there) is locked the same way, where it will be made.
  // Busy: another process holds it. Unavailable: the state does not resolve or
  // the file system has no locks; the run goes on without one.
  Result acquire(const std::string& statePath, bool lockMissing = false);

  // What was locked, or found locked, for messages ("" before acquire).
  const std::string& lockedPath() const { return lockedPath_; }

 private:
  util::Fd fd_;  // closing the last descriptor releases the lock
  std::string lockedPath_;
};

}  // namespace ddns::state
