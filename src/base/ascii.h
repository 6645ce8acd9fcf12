// The filters every text from outside that the screen shows passes: titles
// from the tools and the library (titleText), names and handles from the
// dropfile (asciiOnly).
#pragma once

#include <string>
#include <string_view>

namespace vidlark {

/// Printable ASCII only: code points 32-126 kept, TAB as one blank, every other
/// code point (controls, DEL, non-ASCII, invalid UTF-8) dropped; then trimmed.
std::string asciiOnly(std::string_view text);

/// A title's letters in any script, as UTF-8 safe to draw: controls, format
/// characters (bidi marks, embeddings, overrides, isolates, zero-width
/// characters), separators and invalid UTF-8 dropped, a TAB, CR or LF as one
/// blank, combining marks kept only after a character they can join; then
/// trimmed. The screen encodes it for the terminal (screen/title_text.h).
std::string titleText(std::string_view text);

}  // namespace vidlark
