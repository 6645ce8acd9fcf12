// Where the door draws on the caller's terminal. The TV needs 80 x 25 cells;
// a terminal of 24 rows gets the same TV one row shorter (the screen window
// loses its bottom row, the speaker one of its rows), so that nothing
// scrolls. Chosen once at start-up from what the probes learnt and read by
// all screen code afterwards, from any thread.
#pragma once

#include "term/terminal.h"

namespace vidlark::term {

/// The smallest terminal the TV fits, in cells.
inline constexpr int kMinCols = 80;
inline constexpr int kMinRows = 24;

/// Rows are 1-based screen rows.
struct Layout {
  int windowTop = 3;      ///< the screen window's first row
  int windowBottom = 22;  ///< its last row
  int statusRow = 24;     ///< the status, caller and now-playing line
  int promptRow = 25;     ///< the prompt line, the last row the door uses
  bool cues = true;       ///< ANSI music is sent (CTerm plays it; other terminals print it)
  bool utf8 = false;      ///< text goes out as UTF-8 (through term::TerminalWriter), else as CP437

  int windowRows() const { return windowBottom - windowTop + 1; }
  bool operator==(const Layout&) const = default;
};

/// The 25-row layout for terminals of 25 rows or more, the 24-row one for
/// fewer; cues only for a terminal that identified as CTerm; utf8 for a
/// terminal whose charset is UTF-8.
Layout layoutFor(const TerminalInfo& t);

/// True when the TV fits: at least kMinCols x kMinRows.
bool screenFits(const TerminalInfo& t);

/// The layout in use: layoutFor a CTerm of 80 x 25 until useLayoutFor is
/// called.
Layout layout();
/// Makes layoutFor(t) the layout in use. Meant for start-up (once, before the
/// TV is drawn) and for tests; safe beside readers on other threads.
void useLayoutFor(const TerminalInfo& t);

}  // namespace vidlark::term
