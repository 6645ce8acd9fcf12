// The status line (row 24, or 23 on a 24-row terminal): messages in their own colours, and the timed flash
// that holds the caller until a message can be read.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"

namespace vidlark::screen {

/// What the status row shows: as last drawn there by setStatus (a message),
/// the caller line or the now-playing line (tv.h). Read from any thread.
enum class StatusRow { callerLine, message, nowPlaying };
StatusRow statusRowShows();
void noteStatusRow(StatusRow what);

/// Erases the status row and writes text (which carries its own SGR colours) from
/// column 2, followed by an attribute reset.
void setStatus(Writer& w, std::string_view text);

/// setStatus, then blocks the calling thread for the flash's hold (900 ms).
void flashStatus(Writer& w, std::string_view text);

/// Test seam: the hold of every later flashStatus, process-wide; returns the
/// one before. Screen tests that only read what a flash drew set it to zero.
std::chrono::milliseconds setFlashHold(std::chrono::milliseconds hold);
/// Printable text (one cell a byte) in at most cells columns: whole when it
/// fits, else its first cells - 1 bytes and "\257"; empty for cells < 1.
std::string fitCells(std::string_view text, int cells);

/// One piece of a status-row line: the SGR sequence it is drawn in and its
/// printable text.
struct StatusPiece {
  std::string_view sgr;
  std::string text;
};

/// The pieces, each after its SGR sequence, in at most cells columns: whole
/// while they fit, the first that does not cut by fitCells, the rest left
/// out with their colours.
std::string fitPieces(const std::vector<StatusPiece>& pieces, int cells);

}  // namespace vidlark::screen
