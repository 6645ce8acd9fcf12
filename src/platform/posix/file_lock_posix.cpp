#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/text.h"
#include "platform/file_lock.h"

namespace vidlark::platform {
namespace {

// True while path still names the file fd is open on: a lock taken on a file
// that was deleted or replaced meanwhile excludes nobody who opens the path now.
bool stillAtPath(int fd, const std::string& path) {
  struct stat held {}, now {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
         held.st_ino == now.st_ino;
}

}  // namespace

// flock rather than fcntl locks: an fcntl lock belongs to the process and is
// dropped when any of its descriptors for the file closes, from any thread;
// flock's belongs to this one open file and also excludes a second open in
// the same process. flock works on a descriptor opened read-only, so a lock
// file another account created rw-r--r-- still serves.
std::expected<ExclusiveFileLock, FileLockError> ExclusiveFileLock::acquire(const std::string& path,
                                                                           std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    // O_NONBLOCK: a FIFO put at path must not hold the open until a writer comes.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) return std::unexpected(FileLockError{false, strf("open %s: %s", path.c_str(), std::strerror(errno))});
    Handle h(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      return std::unexpected(FileLockError{false, strf("lock %s: not a regular file", path.c_str())});
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (stillAtPath(fd, path)) return ExclusiveFileLock(std::move(h));
        break;  // open the file that is there now
      }
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK)
        return std::unexpected(FileLockError{false, strf("lock %s: %s", path.c_str(), std::strerror(errno))});
      const auto now = std::chrono::steady_clock::now();
      if (now >= until)
        return std::unexpected(
            FileLockError{true, strf("lock %s: held by another process for %lld ms", path.c_str(),
                                     static_cast<long long>(within.count()))});
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, until - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(16));
    }
    if (std::chrono::steady_clock::now() >= until)
      return std::unexpected(FileLockError{true, strf("lock %s: the file kept being replaced", path.c_str())});
  }
}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& o) noexcept {
  if (this != &o) {
    release();
    h_ = std::move(o.h_);
  }
  return *this;
}

void ExclusiveFileLock::release() {
  if (!h_.valid()) return;
  (void)::flock(static_cast<int>(h_.get()), LOCK_UN);
  h_.close();
}

}  // namespace vidlark::platform
