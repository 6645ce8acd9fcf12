// The filter every title from outside passes before it reaches the CP437 screen.
#pragma once

#include <string>
#include <string_view>

namespace vidlark::source {

/// Printable ASCII only: code points 32-126 kept, TAB as one blank, every other
/// code point (controls, DEL, non-ASCII, invalid UTF-8) dropped; then trimmed.
std::string asciiOnly(std::string_view text);

}  // namespace vidlark::source
