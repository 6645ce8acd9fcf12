// The line editor of the prompt line: text typed at the end of the line (any
// script: UTF-8 from a UTF-8 terminal, CP437's letters from a CP437 one),
// backspace/Delete, Enter; cursor keys and clicks on the channel buttons
// reach the caller through a hook. No cursor movement inside the line. A line
// longer than its field scrolls: the field shows the end being typed, with a
// mark at its left edge while text is scrolled out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "term/conn_input.h"

namespace vidlark::term {

/// Directions handed to a LineHook.
inline constexpr int kChannelUp = 1;
inline constexpr int kChannelDown = 2;

/// Most bytes a line holds. Links with playlist, start-time and tracking
/// parameters stay below 250 bytes, so twice that takes any real paste
/// whole. A flood of junk cannot grow the line, the log lines and the
/// argument handed to yt-dlp without bound, and a tool's error that repeats
/// the line (yt-dlp names the query) still shows its reason within the 16
/// lines of 51 columns of an error notice.
inline constexpr std::size_t kMaxLineBytes = 512;

/// Called with kChannelUp or kChannelDown for cursor up/down and for a left
/// click on a channel button; returning true ends the editing at once.
using LineHook = std::function<bool(int direction)>;

/// Edits one line in the field of width columns (at least 3) that starts at
/// (row, col), echoing what is typed and keeping at most kMaxLineBytes bytes
/// of UTF-8: printable ASCII, and on a UTF-8 terminal (term::layout()) any
/// character but controls, format characters and lone combining marks, on a
/// CP437 one the letter each byte from 0x80 up draws. Echoed characters take
/// their columns (two for double-width ones). Nothing is drawn right of the
/// field's last column, and the cursor stays inside it: a line of width
/// columns or more shows "\256" in the
/// first cell and the end of the line after it; once the line is full, its
/// last cell shows "\376" and further typing is dropped. Returns the line on
/// Enter (CR, LF or CR LF), an empty line when the hook asked to end, and an
/// error when input ends or fails or the caller presses Ctrl-C (eof set for
/// both end of input and Ctrl-C). The line typed so far is lost on an error.
Result<std::string> readLine(ConnInput& in, Writer& w, int row, int col, std::size_t width,
                             const LineHook& hook = {});

/// The prompt frame on the prompt row (term::layout()): "[ label ] >>" in the prompt colours, leaving
/// bright white active for the echo. The input field starts at column
/// label.size() + 8.
std::string promptFrame(std::string_view label);

/// Asks one question on the prompt row with the prompt frame around label,
/// reads a line in a field of 50 columns (fewer when the label leaves less
/// room before column 80) with no hook, and erases the row
/// again. Returns the answer trimmed of white space, or "" when reading failed.
std::string promptLine(Writer& w, ConnInput& in, std::string_view label);

}  // namespace vidlark::term
