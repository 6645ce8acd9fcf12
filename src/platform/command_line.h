// Windows command lines: a child on Windows receives one string and splits it
// itself, with CommandLineToArgvW or its C runtime (both follow the same
// rules for everything this builder produces). Pure text work, so it is built
// and tested on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vidlark::platform {

/// One argument (not the first) quoted so that the child's parser returns it
/// unchanged: quotes only when it is empty or holds a space, tab, newline,
/// vertical tab or a double quote; backslashes doubled only before a quote.
std::string quoteWindowsArg(std::string_view arg);

/// The whole command line for argv. argv[0] is parsed by different rules
/// (no escapes, it ends at the next quote), so it is only quoted and may not
/// hold a double quote. Fails on an empty argv, a quote in argv[0], or a NUL.
Result<std::string> windowsCommandLine(const std::vector<std::string>& argv);

}  // namespace vidlark::platform
