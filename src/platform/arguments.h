// The program's own command-line arguments, as UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vidlark::platform {

/// The arguments after the program's name. On Windows they are taken from the
/// process's UTF-16 command line, since argv holds them in the ANSI code page,
/// where a name such as "Jürgen" or "Юрий" may have no form; argv is used only
/// when that line cannot be split.
std::vector<std::string> programArguments(int argc, char** argv);

#ifdef _WIN32
/// All arguments of a command line (the program's name first) as
/// CommandLineToArgvW splits it; empty when it cannot.
std::vector<std::string> splitWindowsCommandLine(std::string_view line);
#endif

}  // namespace vidlark::platform
