// ANSI-music cues: ESC "[|" "MB" (play in the background), a PLAY-macro music
// string, SO (0x0E) to end it. Sent in one write; the door never waits for one.
#pragma once

#include <string>
#include <string_view>

#include "base/io.h"

namespace vidlark::screen {

inline constexpr std::string_view kStartupCue = "T180L16O4CEGO5C";  ///< the TV is first drawn
inline constexpr std::string_view kInputCue = "T200L32O5GO6C";      ///< the caller's input is taken up
inline constexpr std::string_view kQuitCue = "T200L32O4G";          ///< the caller quits
inline constexpr std::string_view kErrorCue = "T140L8O4CO3AL4G";    ///< an error notice is shown

/// The bytes of one cue.
std::string musicCue(std::string_view music);
/// Sends the cue when the layout says cues play (a CTerm terminal); other
/// terminals would print the music string, so they get nothing.
void playCue(Writer& w, std::string_view music);

}  // namespace vidlark::screen
