/*
 * Lets several processes share and rotate one log on Windows. Files are told apart by volume and
 * index, not by name, so comparing stateOf for an open handle with fileIdAt for its path shows
 * whether the path now leads to another file. rotateFile takes no lock itself; keeping two
 * rotations apart is up to its callers, for which FileLock offers a lock that works between
 * processes.
 */
#include "base/text.h"
#include "platform/log_file.h"
#include "platform/windows/wide.h"

namespace vidlark::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
  // The index comes in two 32-bit halves: high 1 and low 5 give 4294967301.
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace

Result<OpenFileState> stateOf(NativeHandle h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(win::asHandle(h), &info)) return fail(win::lastErrorText());
  return OpenFileState{idOf(info),
                       static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                                 info.nFileSizeLow)};
}

Result<FileId> fileIdAt(const std::string& path) {
  // Opens a link or a directory as itself, and never creates the file: a missing path is an error.
  HANDLE h = CreateFileW(win::widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(strf("open %s: %s", path.c_str(), win::lastErrorText().c_str()));
  Handle owned(win::asNative(h));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return fail(win::lastErrorText());
  return idOf(info);
}

// A file that other processes hold open (each with FILE_SHARE_DELETE, as the
// log's handles are) may be renamed but not replaced before Windows 10, so a
// busy target is renamed aside and deleted first.
Status rotateFile(const std::string& from, const std::string& to) {
  std::wstring wfrom = win::widen(from), wto = win::widen(to);
  if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
  DWORD e = GetLastError();
  // Other errors, such as a missing source, would not be cured by moving the target away, so it is
  // left untouched.
  if (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION)
    return fail(strf("rename %s to %s: %s", from.c_str(), to.c_str(), win::errorText(e).c_str()));
  // Deleting a file that is still open can leave its name taken until the last handle closes.
  // Renaming first frees the target's name at once, and process id plus tick count keep the
  // leftover names apart.
  std::wstring aside = win::widen(strf("%s.%lu-%llu.old", to.c_str(), GetCurrentProcessId(),
                                       static_cast<unsigned long long>(GetTickCount64())));
  if (!MoveFileExW(wto.c_str(), aside.c_str(), 0))
    return fail(strf("rename %s aside: %s", to.c_str(), win::lastErrorText().c_str()));
  (void)DeleteFileW(aside.c_str());
  if (!MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING))
    return fail(strf("rename %s to %s: %s", from.c_str(), to.c_str(), win::lastErrorText().c_str()));
  return {};
}

Result<FileLock> FileLock::open(const std::string& path) {
  // Creates the file if needed but locks nothing yet. Read access is enough for LockFileEx.
  HANDLE h = CreateFileW(win::widen(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(strf("open %s: %s", path.c_str(), win::lastErrorText().c_str()));
  return FileLock(Handle(win::asNative(h)));
}

bool FileLock::lock(std::chrono::milliseconds within) {
  if (!h_.valid()) return false;
  const auto until = std::chrono::steady_clock::now() + within;
  // Tries at least once, even with a limit of zero, then about every millisecond. Any failure
  // counts as not yet locked, so a lasting error also ends in false when time is up.
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(win::asHandle(h_.get()), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    Sleep(1);
  }
}

void FileLock::unlock() {
  if (!h_.valid()) return;
  // The range must match the one locked, one byte at offset 0. The handle stays open, so lock can
  // be called again.
  OVERLAPPED at{};
  (void)UnlockFileEx(win::asHandle(h_.get()), 0, 1, 0, &at);
}

}  // namespace vidlark::platform
