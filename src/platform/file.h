// Files the door writes for the sysop (the diagnostic log, the output tee)
// and the bounded whole-file read of everything it reads back.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"
#include "platform/handle.h"

namespace vidlark::platform {

/// Opens path write-only for appending, created with rw-r--r-- when missing.
/// On POSIX a symbolic link at path is refused rather than followed.
Result<Handle> openAppend(const std::string& path);
/// Opens path write-only, created or truncated, rw-r--r--; a symbolic link at
/// path is refused on POSIX.
Result<Handle> openTruncate(const std::string& path);
/// Bound of readFile when the caller names none: far above any file the
/// door makes itself (a sound segment, a JPEG XL frame), and small enough
/// that a wrong path cannot exhaust memory.
inline constexpr std::size_t kReadFileLimit = std::size_t{64} << 20;

/// Reads the whole of a regular file of at most maxBytes bytes (symbolic
/// links followed). Fails with a message naming path when the file cannot be
/// opened, is not a regular file (a directory, a FIFO, a device), or holds or
/// grows to more than maxBytes. Never waits for a FIFO's writer.
Result<std::string> readFile(const std::string& path, std::size_t maxBytes = kReadFileLimit);
/// True when path names an existing regular file (symbolic links followed).
/// Windows answers from the attributes alone, where a device name such as NUL
/// can pass; readFile refuses it all the same.
bool isRegularFile(const std::string& path);
/// Renames from to to in one step, replacing to when it exists; readers see
/// the old file or the new one, never a mix. On Windows, where a file another
/// process has open cannot be replaced, it is tried again for a moment.
Status replaceFile(const std::string& from, const std::string& to);

/// The process's standard streams (0 input, 1 output, 2 error).
NativeHandle standardHandle(int which);

}  // namespace vidlark::platform
