// The TV screen: an 80 x 25 character screen drawn as a television. The
// cabinet fills rows 1-23; the screen window (rows 3-22, columns 9-63) shows
// the video, the idle test pattern, pick lists and notices; the channel
// buttons sit in the side panel; row 24 is the status line, row 25 the prompt.
// On a 24-row terminal every row from the window's bottom down is one higher
// (term::layout()).
#pragma once

#include <string_view>

#include "base/io.h"
#include "bbs/user_info.h"

namespace vidlark::screen {

/// The screen window's columns; its rows are the layout's.
inline constexpr int kWindowLeft = 9;
inline constexpr int kWindowWidth = 55;

/// Full redraw in the idle ("NO SIGNAL") state: clears the terminal, hides the
/// cursor, turns automatic wrap off, draws the cabinet, the channel buttons,
/// the test pattern, the caller line and the prompt frame.
void drawTV(Writer& w, const bbs::UserInfo& user);

/// Full redraw during playback: clears the terminal, draws the cabinet and
/// the channel buttons with the screen window black (the next picture fills
/// it); the status and prompt rows stay empty for the playback's lines.
void drawPlayingTV(Writer& w);

/// The up and down arrows of the button box (row 8 and 10, column 69).
void drawChannelButtons(Writer& w);

/// The main prompt frame on the prompt row; its input field starts at column 20.
void drawPrompt(Writer& w);

/// Blanks the screen window to black; nothing else changes.
void clearScreenArea(Writer& w);

/// Erases the status and prompt rows (the now-playing and progress lines of a
/// playback); the cabinet above stays.
void clearPlaybackRows(Writer& w);

/// The caller line on the status row (handle, node, minutes left) and, ending at
/// column 79, the key hint; the long hint when the caller's level reaches the
/// library edit level.
void drawUserInfo(Writer& w, const bbs::UserInfo& user);

/// From now on the caller line shows minutes instead of the dropfile's
/// minutes left (the caller's time counting down); negative: the dropfile's.
/// Safe from any thread.
void showMinutesLeft(int minutes);

/// The now-playing line on the status row, within columns 2-79: the ON AIR tag,
/// the sound source and the title. At most one of codecName (terminal audio)
/// and audioLink (browser audio) is non-empty; both empty means no sound. The
/// title (clean UTF-8, source::titleText) gets the columns the rest leaves,
/// in the terminal's encoding: whole, cut with "\257", or left out when fewer than six
/// would remain. The link is never cut; to fit it, the title goes first, then
/// the AUDIO label, then the ON AIR tag; a link longer than the row is not
/// shown and the line reads as silent. The key hint is on the progress line.
void drawNowPlaying(Writer& w, std::string_view title, std::string_view codecName, std::string_view audioLink);
/// The last now-playing line again, as it was drawn (nothing before the first).
void redrawNowPlaying(Writer& w);

}  // namespace vidlark::screen
