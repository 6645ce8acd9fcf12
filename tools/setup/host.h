// What the installer needs to know about a Linux machine: its processor name
// and a directory it can create. One POSIX and one Windows file; the Windows
// side is never asked on Windows and answers with errors.
#pragma once

#include <string>

#include "base/error.h"

namespace vidlark::setup {

/// The machine field of uname(2) ("x86_64", "aarch64", "armv7l", ...);
/// "unknown" when it cannot be read.
std::string machineName();

/// Creates dir and its missing parents (mode 0755 before the umask); an
/// existing directory is no error. Error: "mkdir <path>: <reason>".
Status makeDirs(const std::string& dir);

}  // namespace vidlark::setup
