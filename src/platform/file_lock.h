// An exclusive lock between the processes of one machine, held on a lock file
// around a short read-modify-write of a file they share. The operating system
// lets go of it when its holder ends in any way, so a node that dies holding
// it keeps no other node out; a wait for it is always bounded.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "platform/handle.h"

namespace vidlark::platform {

struct FileLockError {
  bool busy = false;    ///< true: another holder kept it for the whole wait; false: the file could not be opened
  std::string message;  ///< names the lock file
};

/// Held from acquire() until it is destroyed or released.
class ExclusiveFileLock {
 public:
  /// Opens path (created empty, rw-r--r--, when missing; a symbolic link at
  /// path is refused on POSIX) and takes the lock, waiting at most within.
  /// Another ExclusiveFileLock on the same file, in this process or another,
  /// excludes it, on POSIX also one taken with flock(2).
  static std::expected<ExclusiveFileLock, FileLockError> acquire(const std::string& path,
                                                                 std::chrono::milliseconds within);

  ExclusiveFileLock(ExclusiveFileLock&&) noexcept = default;
  ExclusiveFileLock& operator=(ExclusiveFileLock&& o) noexcept;
  ~ExclusiveFileLock() { release(); }

  /// Lets go of the lock at once; later calls do nothing.
  void release();

 private:
  explicit ExclusiveFileLock(Handle h) : h_(std::move(h)) {}
  Handle h_;
};

}  // namespace vidlark::platform
