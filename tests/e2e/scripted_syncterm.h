// The caller's terminal played as SyncTERM: it names itself as CTerm and
// answers the audio and JPEG XL questions of the start-up probe as a test
// chooses, and, as the real one, keeps one sixel palette for the whole
// screen (syncTermScreen).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "base/text.h"
#include "e2e/pty_session.h"
#include "e2e/shared_palette_screen.h"
#include "e2e/terminal_bytes.h"

namespace vidlark::testing {

/// SyncTERM's answer to the device-attributes query: CTerm, no sixel flag.
inline constexpr std::string_view kCTermReply = "\033[=67;84;101;114;109;1;316c";

/// The answer to the five audio queries: libsndfile present, and the one
/// (major, minor) format pair it decodes.
inline std::string audioReports(int major, int minor) {
  std::string r = "\033[=7;100;1n";
  for (auto [ma, mi] : {std::pair{1, 2}, {32, 100}, {32, 96}, {35, 130}})
    r += strf("\033[=7;101;%d;%d;%dn", ma, mi, (ma == major && mi == minor) ? 1 : 0);
  return r;
}

/// A terminal that decodes WAV only.
inline std::string wavOnlyReports() { return audioReports(1, 2); }

/// A terminal that decodes all four formats, as SyncTERM 1.10a does.
inline std::string allFormatsReports() {
  std::string r = "\033[=7;100;1n";
  for (auto [ma, mi] : {std::pair{1, 2}, {32, 100}, {32, 96}, {35, 130}}) r += strf("\033[=7;101;%d;%d;1n", ma, mi);
  return r;
}

/// SyncTERM's screen as its sixel pictures leave it (80 x 25 cells of 8 x 16
/// pixels, one palette for all of it), fed the door's output.
inline SharedPaletteScreen syncTermScreen(std::string_view output) {
  SharedPaletteScreen screen(640, 400, 8, 16);
  screen.feed(output);
  return screen;
}

/// SyncTERM's cursor reports to the start-up probe: the two-byte letter took
/// two cells (a CP437 terminal), the corner of 80 x 25.
inline constexpr std::string_view kSyncTermCursorReports = "\033[1;3R\033[25;80R";

/// What SyncTERM sends back for the start-up probe, in the order of the
/// queries: the cursor reports, the audio reports, the JPEG XL answer, and its
/// identification for DA1. It leaves the window queries unanswered.
inline std::string syncTermAnswer(std::string_view reports, bool jxl) {
  return std::string(kSyncTermCursorReports) + std::string(reports) + (jxl ? "\033[=1;1-n" : "\033[=1;0-n") +
         std::string(kCTermReply);
}

/// Answers the start-up probe as SyncTERM and waits for the prompt.
inline void answerProbes(PtySession& door, std::string_view reports, bool jxl) {
  using namespace std::chrono_literals;
  EXPECT_EQ(door.waitFor(kProbeQueries, 30s), 0u);
  door.write(syncTermAnswer(reports, jxl));
  EXPECT_TRUE(door.waitFor(kPrompt, 30s));
}

}  // namespace vidlark::testing
