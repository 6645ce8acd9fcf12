// A title on the screen in the terminal's own encoding: on a UTF-8 terminal
// its letters as they are, double-width characters counted as two columns;
// on a CP437 terminal each letter CP437 has (é, ü, ñ, ...) as its CP437
// byte and every other character as "?".
#pragma once

#include <string>
#include <string_view>

namespace vidlark::screen {

struct ShownText {
  std::string bytes;  ///< for the screen's writer (CP437 bytes, UTF-8 as term::rawText)
  int cells = 0;      ///< the columns it takes
};

/// title (clean UTF-8: source::titleText) for term::layout()'s encoding, in
/// at most `cells` columns: whole, or cut with the CP437 mark "\257" in the
/// last column; empty when it must be cut and fewer than minCells columns
/// are there.
ShownText titleForScreen(std::string_view title, int cells, int minCells = 1);

/// clean UTF-8 text cut to at most `cells` columns as a UTF-8 terminal
/// counts them, with "»" in the last column when cut: for text that is cut
/// before the screen knows where it goes.
std::string cutTitle(std::string_view title, int cells);

}  // namespace vidlark::screen
