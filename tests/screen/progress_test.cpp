/*
 * Checks the one-row playback display by feeding progressLine's bytes into a ScreenModel and
 * reading back text, colours and how often a cell was written. row() and bar() build the expected
 * text from the same fields that the line shows: time, bar, state and key hint. Further tests
 * redraw over leftover content and move the row with the layout.
 */
#include "screen/progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "screen/tv.h"
#include "screen_model.h"
#include "test_util.h"

namespace vidlark::screen {
namespace {

using testing::ScreenModel;

// The three hints are blank-padded to the 38 cells of columns 42 to 79, so that row() can join
// them without measuring.
const std::string kPictureHint = "[Space]pause [\256\257]10s [PgUp/Dn]60s     ";
const std::string kRestHint = "[^v]chan [Q]stop                      ";
const std::string kSoundHint = "[^v]chan [+-]vol [M]ute [Q]stop       ";

// full plus the half cell must not exceed 12, or the unsigned count of empty cells wraps. bar(6,
// true) is 6 full cells, a half one and 5 empty ones.
std::string bar(int full, bool half) {
  std::string s(static_cast<std::size_t>(full), '\333');
  if (half) s += '\335';
  return s + std::string(static_cast<std::size_t>(12 - full - (half ? 1 : 0)), '\260');
}

// The row as a caller sees it: blank, time field, bar, PAUSED field, hint,
// and column 80 untouched.
std::string row(std::string time, std::string barCells, bool paused, bool seeking = false,
                const std::string& hint = kPictureHint, bool muted = false) {
  // The time takes columns 2 to 18, the bar 20 to 31, the state 33 to 40 and the hint 42 to 79,
  // with single blanks between; resize would also cut a longer time.
  time.resize(17, ' ');
  const std::string state = paused ? " PAUSED " : seeking ? " SEEKING" : muted ? " MUTED  " : std::string(8, ' ');
  return " " + time + " " + barCells + " " + state + " " + hint + " ";
}

// Starts from a blank screen, so whatever the model shows comes from these bytes alone.
ScreenModel drawn(const std::string& bytes) {
  ScreenModel m(80, 25, false);
  m.feed(bytes);
  return m;
}

TEST(ClockTextTest, Table) {
  // Fractions are cut off, not rounded, and hours appear only from 3600 s on. Negative values and
  // NaN count as zero. Infinity is capped at 1,000,000,000 s, which is 277777:46:40.
  const struct {
    double seconds;
    std::string want;
  } cases[] = {
      {0, "00:00"},       {59.99, "00:59"},         {83, "01:23"},
      {3599.9, "59:59"},  {3600, "1:00:00"},        {36061, "10:01:01"},
      {-4, "00:00"},      {std::nan(""), "00:00"},  {std::numeric_limits<double>::infinity(), "277777:46:40"},
  };
  for (const auto& c : cases) EXPECT_EQ(clockText(c.seconds), c.want) << c.seconds;
}

// The bar counts half cells, 24 in all, rounded down: 83 of 296 s gives 6.7, so 6 halves or 3 full
// cells, and 160.5 s gives 13, so 6 full cells and a half. The hint changes with every 5 s of
// elapsed time: 148 s falls into the odd period 29 and shows the second hint, 83 s into the even
// period 16 and shows the first.
TEST(ProgressLineTest, RowsAsShown) {
  const double nan = std::nan("");
  const struct {
    const char* name;
    // In order: elapsed, duration, paused, seeking, whether the sound's keys are offered, and
    // muted.
    Progress p;
    // When the duration reaches an hour, both times show hours: "0:59:59 / 2:00:00" fills the 17
    // cells exactly. "10:00:00 / 11:06:40" would need 19, so the duration is left out there.
    std::string want;
  } cases[] = {
      {"Start", {0, 296, false}, row("00:00 / 04:56", bar(0, false), false)},
      {"A quarter and a bit", {83, 296, false}, row("01:23 / 04:56", bar(3, false), false)},
      {"Half", {148, 296, false}, row("02:28 / 04:56", bar(6, false), false, false, kRestHint)},
      {"Half a cell more", {160.5, 296, false}, row("02:40 / 04:56", bar(6, true), false)},
      {"End, paused", {296, 296, true}, row("04:56 / 04:56", bar(12, false), true, false, kRestHint)},
      {"Seeking: the target's time", {22, 296, false, true}, row("00:22 / 04:56", bar(0, true), false, true)},
      {"A seek while paused resumes, so PAUSED wins only while paused", {22, 296, true, true},
       row("00:22 / 04:56", bar(0, true), true)},
      {"Past the end clamps", {500, 296, false}, row("08:20 / 04:56", bar(12, false), false)},
      {"Unknown duration: no bar", {83, std::nullopt, true}, row("01:23", std::string(12, ' '), true)},
      {"Zero duration is unknown", {-5, 0, false}, row("00:00", std::string(12, ' '), false)},
      {"Duration not a number", {7, nan, false}, row("00:07", std::string(12, ' '), false, false, kRestHint)},
      {"Elapsed not a number", {nan, 100, false}, row("00:00 / 01:40", bar(0, false), false)},
      {"An hour long: both with hours", {3599, 7200, false}, row("0:59:59 / 2:00:00", bar(5, true), false, false, kRestHint)},
      {"From an hour on", {3600, std::nullopt, false}, row("1:00:00", std::string(12, ' '), false)},
      {"Ten hours: elapsed alone", {36000, 40000, false}, row("10:00:00", bar(10, true), false)},
      {"The hints turn every five seconds", {4.9, 296, false}, row("00:04 / 04:56", bar(0, false), false)},
      {"The second hint", {5, 296, false}, row("00:05 / 04:56", bar(0, false), false, false, kRestHint)},
      {"With the sound's keys", {9, 296, false, false, true}, row("00:09 / 04:56", bar(0, false), false, false, kSoundHint)},
      {"The first hint with sound", {10, 296, false, false, true}, row("00:10 / 04:56", bar(0, false), false)},
      {"Muted", {12, 296, false, false, true, true},
       row("00:12 / 04:56", bar(0, false), false, false, kPictureHint, true)},
      {"PAUSED wins over MUTED", {15, 296, true, false, true, true},
       row("00:15 / 04:56", bar(0, true), true, false, kSoundHint)},
      {"SEEKING wins over MUTED", {15, 296, false, true, true, true},
       row("00:15 / 04:56", bar(0, true), false, true, kSoundHint)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = progressLine(c.p);
    ScreenModel m = drawn(bytes);
    EXPECT_EQ(m.text(25), c.want);
    EXPECT_TRUE(m.faults.empty()) << m.faults.front();
    EXPECT_EQ(m.scrolls, 0);
    // Exactly one write per cell rules out clearing the row first and filling it afterwards.
    for (int col = 1; col <= 79; ++col) EXPECT_EQ(m.writes(25, col), 1) << "column " << col << " drawn once";
    // A character in the last cell of the bottom row can make a terminal wrap and scroll the
    // picture, so that cell is left alone.
    EXPECT_EQ(m.writes(25, 80), 0);
    for (int r = 1; r <= 24; ++r) EXPECT_EQ(m.text(r), std::string(80, ' ')) << "row " << r;
    // Only CSI sequences, and no C0 byte drawn as a glyph.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b) {
        ASSERT_EQ(bytes[i + 1], '[') << quote(bytes);
        // Jumps to the sequence's final byte, H for a cursor move or m for colours, and the loop's
        // own step then passes it. Its digits are thus not checked as drawn characters.
        i = bytes.find_first_of("Hm", i);
        ASSERT_NE(i, std::string::npos);
      } else {
        EXPECT_GE(b, 0x20) << "at byte " << i << " of " << quote(bytes);
      }
    }
    EXPECT_TRUE(bytes.ends_with("\033[0m")) << "attributes reset at the end";
  }
}

TEST(ProgressLineTest, EveryHintFillsItsField) {
  for (std::string_view h : {kProgressHintPicture, kProgressHintRest, kProgressHintRestWithSound}) {
    EXPECT_LE(h.size(), static_cast<std::size_t>(kProgressHintWidth)) << h;
  }
  // Page Up and Page Down (SyncTERM's ESC [V and ESC [U too) seek a minute.
  EXPECT_NE(kProgressHintPicture.find("PgUp/Dn]60s"), std::string_view::npos);
  EXPECT_NE(kProgressHintRestWithSound.find("[+-]vol [M]ute"), std::string_view::npos);
}

TEST(ProgressLineTest, MutedColours) {
  ScreenModel m = drawn(progressLine({12, 296, false, false, true, true}));
  // The highlight covers the whole 8-cell state field, including the blanks around the word.
  for (int c = 33; c <= 40; ++c)
    EXPECT_EQ(std::tuple(m.at(25, c).fg, m.at(25, c).bg), std::tuple(30, 47)) << "MUTED highlighted at " << c;
}

TEST(ProgressLineTest, Colours) {
  // Half of 296 s fills 6 of the 12 cells, so columns 20 to 25 are the played part and 26 to 31
  // the rest. In "02:28 / 04:56" the duration begins in column 10.
  ScreenModel m = drawn(progressLine({148, 296, true}));
  EXPECT_EQ(m.at(25, 2).fg, 97) << "elapsed in bright white";
  EXPECT_EQ(m.at(25, 10).fg, 37) << "duration in light grey";
  for (int c = 20; c <= 25; ++c) EXPECT_EQ(std::tuple(m.at(25, c).fg, m.at(25, c).bg), std::tuple(93, 40)) << c;
  for (int c = 26; c <= 31; ++c) EXPECT_EQ(std::tuple(m.at(25, c).fg, m.at(25, c).bg), std::tuple(90, 40)) << c;
  for (int c = 33; c <= 40; ++c)
    EXPECT_EQ(std::tuple(m.at(25, c).fg, m.at(25, c).bg), std::tuple(30, 43)) << "PAUSED highlighted at " << c;
  // These are the blanks between the fields; they keep the default colours, so no highlight runs
  // into its neighbour.
  for (int c : {1, 19, 32, 41}) {
    EXPECT_EQ(m.at(25, c).fg, ScreenModel::kDefault) << c;
    EXPECT_EQ(m.at(25, c).bg, ScreenModel::kDefault) << c;
  }
  for (int c = 42; c <= 79; ++c) EXPECT_EQ(m.at(25, c).fg, 90) << "the hint in grey at " << c;
}

// Each line overwrites the last completely: after any sequence of redraws the
// row is what the last one alone draws, colours included, whatever the prompt
// row showed before.
TEST(ProgressLineTest, RedrawsLeaveNothingStale) {
  const std::vector<Progress> sequence = {
      {3599.5, std::nullopt, false}, {3600, std::nullopt, false},  // one more field of the clock
      {3600, std::nullopt, true},    {3601, std::nullopt, false},  // PAUSED on and off
      {3599, 3700, true},            {3600, 3700, false},          // the bar appears
      {36000, 40000, false},         {5, 40000, false},            // the duration drops out and back
      {20, std::nullopt, false},     {296, 296, true},             {0, 296, false},
  };
  ScreenModel m(80, 25, false);
  {
    testing::CaptureWriter w;
    drawPrompt(w);
    // Fills the row with old content first: a cell that the progress line skipped would keep it
    // and differ from the blank-screen drawing below.
    m.feed(w.text() + std::string(58, 'x'));  // the prompt with a long line typed
  }
  for (const Progress& p : sequence) {
    SCOPED_TRACE(clockText(p.elapsed) + (p.paused ? " paused" : ""));
    const std::string bytes = progressLine(p);
    m.feed(bytes);
    // The reference is the same line on an empty screen. Comparing stops at column 79 because the
    // line leaves column 80 alone.
    ScreenModel alone = drawn(bytes);
    for (int c = 1; c <= 79; ++c) {
      EXPECT_EQ(m.at(25, c).ch, alone.at(25, c).ch) << c;
      EXPECT_EQ(m.at(25, c).fg, alone.at(25, c).fg) << c;
      EXPECT_EQ(m.at(25, c).bg, alone.at(25, c).bg) << c;
    }
  }
}

TEST(ProgressLineTest, OnTheLayoutsPromptRow) {
  term::TerminalInfo t;
  // With 24 rows the line must address row 24 instead of 25.
  t.rows = 24;
  testing::LayoutGuard layout(t);
  const std::string bytes = progressLine({83, 296, false});
  EXPECT_TRUE(bytes.starts_with("\033[24;1H")) << quote(bytes);
  testing::CaptureWriter w;
  drawProgress(w, {83, 296, false});
  // drawProgress must write just what progressLine returns, so the checks above hold for it as
  // well.
  EXPECT_EQ(w.text(), bytes);
}

}  // namespace
}  // namespace vidlark::screen
