// Where things are on this machine: temporary and home directories, the
// running executable, the executable search path, temporary work directories.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vidlark::platform {

/// The system's temporary directory (never empty).
std::string tempDir();
/// The user's home directory, or an error when it cannot be determined.
Result<std::string> homeDir();
/// Full path of the running program.
Result<std::string> executablePath();
/// Full path of name found on the executable search path, or nullopt.
std::optional<std::string> lookPath(std::string_view name);
/// True when a file-status query on path succeeds (any kind of file).
bool fileStatusOk(const std::string& path);
/// a joined with b by the platform's separator.
std::string joinPath(std::string_view a, std::string_view b);
/// Directory part of path ("." when it has none).
std::string dirName(std::string_view path);
/// Last element of path.
std::string baseName(std::string_view path);
/// A new directory in tempDir() named by pattern, whose last "*" becomes a
/// random string; returns its full path.
Result<std::string> makeTempDir(std::string_view pattern);
/// Removes path and everything below it; a missing path is no error.
Status removeAll(const std::string& path);
/// Removes every directory makeTempDir made that removeAll has not, for an
/// exit that skips the owners' clean-up.
void removeLiveTempDirs();

/// Environment lookup; nullopt when unset.
std::optional<std::string> getEnv(const char* name);

}  // namespace vidlark::platform
