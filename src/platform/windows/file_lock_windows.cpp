#include <algorithm>

#include "base/text.h"
#include "platform/file_lock.h"
#include "platform/windows/wide.h"

namespace vidlark::platform {

// The file is opened without FILE_SHARE_DELETE, so nobody can delete or
// replace it while a node holds it open. LockFileEx's lock belongs to this
// handle: a second handle, in this process or another, is excluded, and
// Windows removes it when the handle closes or the process ends.
std::expected<ExclusiveFileLock, FileLockError> ExclusiveFileLock::acquire(const std::string& path,
                                                                           std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  auto pause = std::chrono::milliseconds(1);
  HANDLE h = INVALID_HANDLE_VALUE;
  for (;;) {
    h = CreateFileW(win::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    // Another process opened it with other sharing: wait as for the lock itself.
    DWORD e = GetLastError();
    if (e != ERROR_SHARING_VIOLATION || std::chrono::steady_clock::now() >= until)
      return std::unexpected(FileLockError{e == ERROR_SHARING_VIOLATION,
                                           strf("open %s: %s", path.c_str(), win::errorText(e).c_str())});
    Sleep(static_cast<DWORD>(pause.count()));
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
  Handle owned(win::asNative(h));
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return ExclusiveFileLock(std::move(owned));
    DWORD e = GetLastError();
    if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING)
      return std::unexpected(FileLockError{false, strf("lock %s: %s", path.c_str(), win::errorText(e).c_str())});
    const auto now = std::chrono::steady_clock::now();
    if (now >= until)
      return std::unexpected(FileLockError{true, strf("lock %s: held by another process for %lld ms", path.c_str(),
                                                      static_cast<long long>(within.count()))});
    Sleep(static_cast<DWORD>(std::max<long long>(
        1, std::min<long long>(pause.count(),
                               std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()))));
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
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
  OVERLAPPED at{};
  (void)UnlockFileEx(win::asHandle(h_.get()), 0, 1, 0, &at);
  h_.close();
}

}  // namespace vidlark::platform
