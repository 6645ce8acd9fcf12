// The filter every text from outside that the CP437 screen shows passes:
// titles from the tools and the library, names and handles from the dropfile.
#pragma once

#include <string>
#include <string_view>

namespace vidlark {

/// Printable ASCII only: code points 32-126 kept, TAB as one blank, every other
/// code point (controls, DEL, non-ASCII, invalid UTF-8) dropped; then trimmed.
std::string asciiOnly(std::string_view text);

}  // namespace vidlark
