// The TV cabinet: a walnut television with a raised silver frame around the
// screen window and a black control panel (speaker grille, channel button box,
// channel knob, power lamp, speaker). The project drew it for the door.
#pragma once

#include <string_view>

#include "term/layout.h"

namespace vidlark::screen {

/// The credit for the cabinet picture, for the quit line.
inline constexpr std::string_view kCabinetCredit = "TV cabinet art by the vidlark project";

/// The cabinet as ANSI text, drawn from the home position: one line per row
/// down to the layout's window bottom + 1 (23 lines in the 25-row layout, 22
/// in the 24-row one, which leaves out one row of the window and the speaker),
/// each of one blank column and 78 columns of CP437 block characters, ending
/// with an attribute reset and CR LF, then one more CR LF. Colours only (SGR
/// 0, 1, 30, 33, 36, 37, 40, 43, 46, 47), no cursor movement; the screen
/// window (rows 3 to the window bottom, columns 9-63) is left black, the
/// button box (rows 7-10, columns 66-72) has black caps at row 8 and row 10
/// for the arrows at column 69.
std::string_view cabinetPicture(const term::Layout& layout = term::layout());

}  // namespace vidlark::screen
