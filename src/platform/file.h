// Files the door writes for the sysop: the diagnostic log and the output tee.
#pragma once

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
/// Reads the whole file.
Result<std::string> readFile(const std::string& path);
/// Renames from to to in one step, replacing to when it exists; readers see
/// the old file or the new one, never a mix. On Windows, where a file another
/// process has open cannot be replaced, it is tried again for a moment.
Status replaceFile(const std::string& from, const std::string& to);

/// The process's standard streams (0 input, 1 output, 2 error).
NativeHandle standardHandle(int which);

}  // namespace vidlark::platform
