// What the door sends a caller's terminal, byte for byte, as the end-to-end
// tests look for it: at start-up ...
#pragma once

#include <string_view>

namespace vidlark::testing {

inline constexpr std::string_view kAudioQuery = "\033_SyncTERM:Q;libsndfile\033\\";
inline constexpr std::string_view kJXLQuery = "\033_SyncTERM:Q;JXL\033\\";
/// Every start-up question in the one write: cursor saved, the encoding test
/// (U+00E9, cursor report, erased), the size (cursor to 999;999, report),
/// cursor restored, window and sixel-geometry queries, the five audio
/// queries, JPEG XL, CTerm's device attributes, the device status, DA1 last.
inline constexpr std::string_view kProbeQueries =
    "\0337\033[1;1H\xc3\xa9\033[6n\033[1;1H  \033[999;999H\033[6n\0338"
    "\033[18t\033[16t\033[14t\033[?2;1;0S"
    "\033_SyncTERM:Q;libsndfile\033\\"
    "\033_SyncTERM:Q;libsndfileFormat;1;2\033\\"
    "\033_SyncTERM:Q;libsndfileFormat;32;100\033\\"
    "\033_SyncTERM:Q;libsndfileFormat;32;96\033\\"
    "\033_SyncTERM:Q;libsndfileFormat;35;130\033\\"
    "\033_SyncTERM:Q;JXL\033\\"
    "\033[<c\033[5n\033[c";
inline constexpr std::string_view kTVStart = "\033[2J\033[H\033[?25l\033[?7l\033[12h";
inline constexpr std::string_view kStartupCue = "\033[|MBT180L16O4CEGO5C\016";
inline constexpr std::string_view kMouseOn = "\033[?1000h\033[?1006h";
inline constexpr std::string_view kMouseOff = "\033[?1006l\033[?1000l";
inline constexpr std::string_view kRestore = "\033[0m\033[?25h\033[?7h\033[25;1H\r\n";

// ... and during use and playback.
inline constexpr std::string_view kPrompt = "SEARCH / URL";
inline constexpr std::string_view kSixelFrame = "\033[3;9H\033P0;0;8q";  ///< a frame at the TV's screen
inline constexpr std::string_view kLoadBlob = "SyncTERM:A;LoadBlob";
inline constexpr std::string_view kFlush = "SyncTERM:A;Flush;C=2";

}  // namespace vidlark::testing
