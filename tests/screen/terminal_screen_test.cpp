// The door's screens as different terminals show them: through the writer the
// session uses for the terminal, into a model terminal of the terminal's size.
#include <gtest/gtest.h>

#include "screen/cabinet.h"
#include "screen/music_cue.h"
#include "screen/notice.h"
#include "screen/pick_list.h"
#include "screen/progress.h"
#include "screen/spinner.h"
#include "screen/status.h"
#include "screen/tv.h"
#include "screen_model.h"
#include "term/line_editor.h"
#include "term/terminal_writer.h"
#include "test_util.h"

namespace vidlark::screen {
namespace {

using testing::ScreenModel;
using namespace std::chrono_literals;

// One terminal to try. Both the TerminalInfo for the session's writer and the model that reads the
// output are made from it, so size and charset agree on the two sides.
struct Terminal {
  const char* name;
  bool cterm;
  term::Charset charset;
  int cols, rows;
  term::TerminalInfo info() const {
    term::TerminalInfo t;
    t.sixel = true;
    t.cterm = cterm;
    t.charset = charset;
    t.cols = cols;
    t.rows = rows;
    return t;
  }
  bool utf8() const { return charset == term::Charset::utf8; }
};

// RowsOfTheLayout picks entries 0, 1 and 5 and SyncTermGetsTheBytesOfOld picks entry 0, so a new
// terminal belongs at the end.
const Terminal kTerminals[] = {
    {"SyncTERM", true, term::Charset::cp437, 80, 25},
    {"xterm default size", false, term::Charset::utf8, 80, 24},
    {"xterm 80x25", false, term::Charset::utf8, 80, 25},
    {"CP437 terminal of 24 rows", false, term::Charset::cp437, 80, 24},
    {"CTerm of 24 rows", true, term::Charset::cp437, 80, 24},
    {"large UTF-8 terminal", false, term::Charset::utf8, 132, 50},
};

// The high byte in the handle must be translated for a UTF-8 terminal; sent as it is, the model
// would record a fault.
bbs::UserInfo caller() {
  bbs::UserInfo u = bbs::guestUser();
  u.handle = "Caller \202";  // a CP437 letter from the BBS
  return u;
}

// Every screen of a session, in the order a caller meets them, through the
// session's writer for t.
std::string session(const Terminal& t, int steps = 99) {
  auto conn = std::make_shared<testing::CaptureWriter>();
  std::shared_ptr<Writer> w = term::writerFor(conn, t.info());
  auto keys = std::make_shared<testing::ScriptedReader>();
  term::ConnInput in(keys);
  int step = 0;
  // Each part asks next() once, also after the limit is passed: with steps = 1 only the first part
  // draws, and 99 runs the eight of them. A ninth part needs the loop up to 8 in
  // EveryCellHasItsOwnColoursExceptOnCTerm raised.
  auto next = [&] { return ++step <= steps; };
  if (next()) {
    drawTV(*w, caller());
    playCue(*w, kStartupCue);
  }
  if (next()) put(*w, term::promptFrame("ADD: paste URL or video ID"));
  if (next()) {
    SpinnerTask spin(*w, term::layout().statusRow, 20, "searching YouTube...");
    // Waits for the spinner's erase, so its output cannot fall among the bytes of the next part.
    spin.stop();
  }
  if (next()) {
    keys->push("q");
    std::vector<library::StreamEntry> entries;
    for (int i = 0; i < 16; ++i) entries.push_back({strf("Stream \376 %d", i), "https://x"});
    (void)showLibrary(*w, in, entries);
  }
  if (next()) {
    clearScreenArea(*w);
    drawNowPlaying(*w, "Clip \257", "opus", "");
    drawProgress(*w, {83, 296, true});
  }
  if (next()) {
    drawUserInfo(*w, caller());
    drawTV(*w, caller());
  }
  if (next()) {
    keys->push("x");
    // 200 characters are longer than a row of the widest terminal here, 132 columns, so the
    // message must be broken or cut.
    showFatal(*w, in, caller(), std::string(200, 'e'));
  }
  if (next()) setStatus(*w, "plain text, no colour of its own");
  return conn->text();
}

TEST(TerminalScreenTest, NothingScrollsOrLeavesTheScreenAndTheTextIsTheTerminals) {
  for (const Terminal& t : kTerminals) {
    SCOPED_TRACE(t.name);
    testing::LayoutGuard layout(t.info());
    ScreenModel screen(t.cols, t.rows, t.utf8());
    screen.feed(session(t));
    EXPECT_EQ(screen.scrolls, 0);
    EXPECT_TRUE(screen.faults.empty()) << screen.faults.front();
  }
}

TEST(TerminalScreenTest, RowsOfTheLayout) {
  const struct {
    Terminal t;
    // The 50-row terminal keeps the rows of the 25-row layout; 24 rows move both lines up by one.
    int status, prompt;
  } cases[] = {{kTerminals[0], 24, 25}, {kTerminals[1], 23, 24}, {kTerminals[5], 24, 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t.name);
    testing::LayoutGuard layout(c.t.info());
    ScreenModel screen(c.t.cols, c.t.rows, c.t.utf8());
    screen.feed(session(c.t, 1));
    EXPECT_NE(screen.text(c.status).find("SIGNED ON: "), std::string::npos) << screen.text(c.status);
    EXPECT_NE(screen.text(c.prompt).find("[ SEARCH / URL ]"), std::string::npos) << screen.text(c.prompt);
    // The cabinet's bottom edge right above the status line, the window black down to it.
    const std::string edge = c.t.utf8() ? "▀" : "\337";
    EXPECT_EQ(screen.at(c.status - 1, 3).ch, edge);
    for (int r = 3; r <= c.status - 2; ++r) EXPECT_EQ(screen.at(r, 9).bg, 40) << r;
    for (int r = 3; r <= c.status - 2; ++r) EXPECT_EQ(screen.at(r, 8).bg, 43) << "the bezel at row " << r;
    // Nothing drawn below the prompt.
    for (int r = c.prompt + 1; r <= c.t.rows; ++r) EXPECT_EQ(screen.text(r), std::string(c.t.cols, ' ')) << r;
  }
}

TEST(TerminalScreenTest, Utf8ShowsTheSameCellsAsCp437) {
  for (int rows : {24, 25}) {
    SCOPED_TRACE(rows);
    Terminal cp{"cp437", false, term::Charset::cp437, 80, rows};
    Terminal u8{"utf8", false, term::Charset::utf8, 80, rows};
    testing::LayoutGuard layout(cp.info());
    ScreenModel a(80, rows, false), b(80, rows, true);
    a.feed(session(cp));
    b.feed(session(u8));
    ASSERT_TRUE(a.faults.empty() && b.faults.empty());
    int glyphs = 0;
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= 80; ++c) {
        const auto &x = a.at(r, c), &y = b.at(r, c);
        std::string want = x.ch;
        // The channel buttons' arrows: plain "^" and "v" in CP437 off CTerm.
        if (c == 69 && (r == 8 || r == 10)) {
          ASSERT_EQ(x.ch, r == 8 ? "^" : "v");
          want = r == 8 ? "↑" : "↓";
        } else if (auto g = term::cp437Glyph(static_cast<std::uint8_t>(x.ch[0])); !g.empty()) {
          want = g;
          ++glyphs;
        }
        ASSERT_EQ(y.ch, want) << r << "," << c;
        ASSERT_EQ(y.fg, x.fg) << r << "," << c;
        ASSERT_EQ(y.bg, x.bg) << r << "," << c;
      }
    EXPECT_GT(glyphs, 1000) << "the cabinet's blocks";
  }
}

// A BBS that translates CP437 for its caller passes the control range on as
// controls: off CTerm, no cell of the TV may need one; SyncTERM keeps its bytes.
TEST(TerminalScreenTest, NoGlyphFromTheControlRangeExceptOnCTerm) {
  for (const Terminal& t : kTerminals) {
    SCOPED_TRACE(t.name);
    testing::LayoutGuard layout(t.info());
    ScreenModel screen(t.cols, t.rows, t.utf8());
    screen.feed(session(t));
    int control = 0;
    for (int r = 1; r <= t.rows; ++r)
      for (int c = 1; c <= t.cols; ++c) {
        const std::string& ch = screen.at(r, c).ch;
        if (ch.size() == 1 && (static_cast<unsigned char>(ch[0]) < 0x20 || ch[0] == 0x7f)) ++control;
      }
    if (t.cterm && !t.utf8()) {
      EXPECT_EQ(screen.at(8, 69).ch, "\030");
      EXPECT_EQ(screen.at(10, 69).ch, "\031");
      EXPECT_EQ(control, 2);
    } else {
      EXPECT_EQ(control, 0);
    }
  }
}

TEST(TerminalScreenTest, EveryCellHasItsOwnColoursExceptOnCTerm) {
  for (const Terminal& t : kTerminals) {
    SCOPED_TRACE(t.name);
    testing::LayoutGuard layout(t.info());
    // Each count of steps is replayed from a blank model, so the screen is examined after every
    // part and not just at the end, where later parts would hide earlier ones.
    for (int steps = 1; steps <= 8; ++steps) {
      SCOPED_TRACE(steps);
      ScreenModel screen(t.cols, t.rows, t.utf8());
      screen.feed(session(t, steps));
      int defaults = 0, unreadable = 0;
      // Cells beyond the prompt row and column 80 are left out, as the layout does not reach them
      // on the 132 x 50 terminal.
      for (int r = 1; r <= term::layout().promptRow; ++r)
        for (int c = 1; c <= 80; ++c) {
          const auto& cell = screen.at(r, c);
          if (cell.bg == ScreenModel::kDefault) ++defaults;
          // A blank needs a background but no text colour to be readable, so its default
          // foreground does not count.
          if (cell.ch != " " && cell.fg == ScreenModel::kDefault) ++unreadable;
        }
      if (t.cterm) {
        // SyncTERM gets the bytes of old: its defaults are grey on black anyway.
        EXPECT_GT(defaults, 0);
      } else {
        EXPECT_EQ(defaults, 0);
        EXPECT_EQ(unreadable, 0);
      }
    }
  }
}

TEST(TerminalScreenTest, CuesOnlyForCTerm) {
  for (const Terminal& t : kTerminals) {
    SCOPED_TRACE(t.name);
    testing::LayoutGuard layout(t.info());
    for (auto music : {kStartupCue, kInputCue, kQuitCue, kErrorCue}) {
      testing::CaptureWriter out;
      playCue(out, music);
      // playCue is told nothing about the terminal; the layout set by the guard decides whether it
      // writes.
      EXPECT_EQ(out.text(), t.cterm ? musicCue(music) : "");
    }
    std::string all = session(t);
    // The whole session is searched too, which also covers cues sent by the screens themselves.
    EXPECT_EQ(all.find("\033[|") != std::string::npos, t.cterm);
    EXPECT_EQ(all.find('\016') != std::string::npos, t.cterm);
  }
}

TEST(TerminalScreenTest, SyncTermGetsTheBytesOfOld) {
  // The 25-row CTerm layout is the default: the byte-exact tests of the other
  // screen files hold for it; here the session writer adds nothing.
  testing::LayoutGuard layout(kTerminals[0].info());
  auto conn = std::make_shared<testing::CaptureWriter>();
  // Compares pointers: the writer is conn itself, so no layer stands between the screens and the
  // connection.
  EXPECT_EQ(term::writerFor(conn, kTerminals[0].info()), conn);
}

}  // namespace
}  // namespace vidlark::screen
