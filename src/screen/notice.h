// Notices: the error notice inside the screen window, after which the TV is
// redrawn and the door carries on, and the boxed unsupported-terminal notice,
// the last screen of a door whose caller cannot see sixel images.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "bbs/user_info.h"
#include "term/conn_input.h"

namespace vidlark::screen {

/// How long the unsupported-terminal notice waits for the caller.
inline constexpr std::chrono::steady_clock::duration kUnsupportedWait = std::chrono::seconds(30);

/// The message with white space runs joined to single blanks, broken into
/// lines of at most width bytes: at the last blank within the first width
/// bytes when that blank lies past position 40, else hard at width.
std::vector<std::string> wrapError(std::string_view message, int width);

/// Plays the error cue, shows "ERROR" and the first 16 lines of the message
/// (made printable by printableText, so a tool's text may be passed as it
/// came, then wrapped at 51) in the screen window, waits for any key (cursor keys and
/// mouse reports do not count; a failed read does), then redraws the TV.
void showFatal(Writer& w, term::ConnInput& in, const bbs::UserInfo& user, std::string_view message);

/// Clears the screen, shows the boxed notice, waits until the caller sends
/// anything (discarded) or `wait` passes or input fails, then resets the
/// attributes, shows the cursor and starts a new line.
void showUnsupportedAndExit(Writer& w, term::ConnInput& in,
                            std::chrono::steady_clock::duration wait = kUnsupportedWait);

}  // namespace vidlark::screen
