#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "base/text.h"
#include "platform/log_file.h"

namespace vidlark::platform {

Result<OpenFileState> stateOf(NativeHandle h) {
  struct stat st {};
  if (::fstat(static_cast<int>(h), &st) != 0) return fail(strf("fstat: %s", std::strerror(errno)));
  return OpenFileState{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                       static_cast<std::int64_t>(st.st_size)};
}

Result<FileId> fileIdAt(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself, so a link put at path does not match the file it points to.
  if (::lstat(path.c_str(), &st) != 0) return fail(strf("stat %s: %s", path.c_str(), std::strerror(errno)));
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Status rotateFile(const std::string& from, const std::string& to) {
  // Open descriptors refer to the file and not its name, so writers holding from must reopen the
  // path to reach a new file.
  if (::rename(from.c_str(), to.c_str()) != 0)
    return fail(strf("rename %s to %s: %s", from.c_str(), to.c_str(), std::strerror(errno)));
  return {};
}

// flock works on a descriptor opened read-only, so a lock file another user
// created rw-r--r-- still serves.
Result<FileLock> FileLock::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(strf("open %s: %s", path.c_str(), std::strerror(errno)));
  return FileLock(Handle(fd));
}

bool FileLock::lock(std::chrono::milliseconds within) {
  if (!h_.valid()) return false;
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (::flock(static_cast<int>(h_.get()), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void FileLock::unlock() {
  // The descriptor stays open, so lock can be called again; closing it would release the lock as
  // well.
  if (h_.valid()) (void)::flock(static_cast<int>(h_.get()), LOCK_UN);
}

}  // namespace vidlark::platform
