// What the shared log needs from the file system beyond appending: whether
// an open file is still the one at its path, a lock that door processes on
// one machine share, and the move of a full log aside while others write it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "platform/handle.h"

namespace vidlark::platform {

/// Which file on which volume (device and inode on POSIX, volume serial and
/// file index on Windows).
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct OpenFileState {
  FileId id;
  std::int64_t size = 0;  ///< bytes
};

/// The identity and size of the file h is open on.
Result<OpenFileState> stateOf(NativeHandle h);

/// The identity of what is at path (a symbolic link itself, not its target);
/// an error when nothing is there.
Result<FileId> fileIdAt(const std::string& path);

/// Moves from to to, replacing to even while processes still hold to open
/// (on Windows it is first moved aside to a unique name and deleted, which
/// takes effect once its last handle closes). Processes holding from open
/// keep writing to it under its new name.
Status rotateFile(const std::string& from, const std::string& to);

/// An exclusive advisory lock shared by every process that opens the same
/// lock file. Released when unlocked or destroyed, or when the process ends.
class FileLock {
 public:
  /// Opens path, creating it empty (rw-r--r--) when missing; a symbolic link
  /// at path is refused on POSIX.
  static Result<FileLock> open(const std::string& path);

  /// Takes the lock, waiting at most within; false when it was not taken.
  bool lock(std::chrono::milliseconds within);
  void unlock();

 private:
  explicit FileLock(Handle h) : h_(std::move(h)) {}
  Handle h_;
};

}  // namespace vidlark::platform
