// Ctrl-L and a window that changes size, on a scripted terminal on a pty:
// the door asks the size again (cursor to 999;999, CSI 6 n) and draws the
// whole screen again, at the prompt, in a list, over a notice and during
// playback; below 80 x 24 it shows the size notice until the window is
// larger again.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "audio/probe.h"
#include "base/text.h"
#include "e2e/media_server.h"
#include "e2e/pty_session.h"
#include "screen/screen_model.h"
#include "term/probe.h"

namespace vidlark::testing {
namespace {

using namespace std::chrono_literals;

const std::string kSixelDA = "\033[?63;1;2;4;6;9;15;16;22;28c";

std::string report(int cols, int rows) { return strf("\033[%d;%dR", rows, cols); }

class RedrawEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media_ = new MediaServer(20); }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  // The door on an 80 x 25 CP437 terminal that answered the start-up probe,
  // at the idle TV's prompt; the library holds entries with these links.
  void start(const std::vector<std::string>& urls, std::vector<std::string> env = {}) {
    std::string lib = "[";
    for (std::size_t i = 0; i < urls.size(); ++i)
      lib += strf("%s{\"title\": \"clip %d\", \"url\": \"%s\"}", i ? "," : "", static_cast<int>(i + 1), urls[i].c_str());
    env.push_back("VIDLARK_LIBRARY_PATH=" + libDir_.write("streams.json", lib + "]"));
    door_ = std::make_unique<PtySession>(std::vector<std::string>{"-L"}, env);
    const std::string queries = term::probeQueries(audio::audioQueries());
    ASSERT_EQ(door_->waitFor(queries, 30s), 0u) << quote(door_->output());
    ScreenModel screen(80, 25, false);
    screen.da1Reply = kSixelDA;
    screen.feed(queries);
    door_->write(screen.replies);
    // The line editor's field, with the cursor shown: the prompt reads keys.
    ASSERT_TRUE(door_->waitFor("\033[25;20H\033[K\033[?25h", 30s, queries.size())) << quote(door_->output());
    ASSERT_TRUE(door_->waitForLog("screen: 25 rows"));
  }

  // Waits for the size query at or after from and answers it; where the
  // output stood when the answer went out.
  std::size_t answer(std::size_t from, const std::string& reply) {
    auto at = door_->waitFor(term::sizeQuery(), 60s, from);
    EXPECT_TRUE(at) << quote(door_->output(from)) << door_->log();
    if (!at) return from;
    const std::size_t now = door_->output().size();
    door_->write(reply);
    return now;
  }

  // Presses Ctrl-L and answers the size query with cols x rows.
  std::size_t ctrlL(int cols = 80, int rows = 25) {
    const std::size_t from = door_->output().size();
    door_->write("\x0c");
    return answer(from, report(cols, rows));
  }

  void quit() {
    door_->write("q\r");
    auto st = door_->waitExit(60s);
    ASSERT_TRUE(st) << quote(door_->output());
    EXPECT_EQ(st->code, 0);
  }

  static inline MediaServer* media_ = nullptr;
  TempDir libDir_;
  std::unique_ptr<PtySession> door_;
};

TEST_F(RedrawEndToEnd, CtrlLAtThePromptRedrawsTheTVAndTheLineTypedSoFar) {
  start({media_->url()});
  const std::size_t typed = door_->output().size();
  door_->write("abc");
  ASSERT_TRUE(door_->waitFor("c", 30s, typed));
  const std::size_t from = ctrlL();
  auto tv = door_->waitFor("NO SIGNAL", 30s, from);
  ASSERT_TRUE(tv) << quote(door_->output(from));
  ASSERT_TRUE(door_->waitFor("abc", 30s, *tv)) << quote(door_->output(from));
  // The report was the door's; the prompt got no text from it, and Enter
  // sends the line as typed.
  const std::size_t enter = door_->output().size();
  door_->write("\b\b\bq\r");
  auto st = door_->waitExit(60s);
  ASSERT_TRUE(st) << quote(door_->output(enter));
  EXPECT_EQ(st->code, 0);
  EXPECT_NE(door_->log().find("size: 80x25 cells (measured again)"), std::string::npos);
}

// What the kernel sends the foreground process of a pty whose window changes.
TEST_F(RedrawEndToEnd, WindowChangeSignalRedrawsAtThePromptAndDuringPlayback) {
  start({media_->url()});
  std::size_t from = door_->output().size();
  door_->write("ab");
  ASSERT_TRUE(door_->waitFor("b", 30s, from));
  from = door_->output().size();
  ASSERT_EQ(kill(door_->pid(), SIGWINCH), 0);
  from = answer(from, report(100, 30));
  auto tv = door_->waitFor("NO SIGNAL", 30s, from);
  ASSERT_TRUE(tv) << door_->log();
  ASSERT_TRUE(door_->waitFor("ab", 30s, *tv));
  door_->write("\b\bl\r");
  ASSERT_TRUE(door_->waitFor("clip 1", 30s, *tv));
  from = door_->output().size();
  door_->write("1");
  ASSERT_TRUE(door_->waitFor("\033P", 60s, from)) << door_->log();
  from = door_->output().size();
  ASSERT_EQ(kill(door_->pid(), SIGWINCH), 0);
  ASSERT_TRUE(door_->waitForLog("redraw: the window changed size", 30s));
  // The playback's own query may come first; each is answered with the new size.
  for (int i = 0; i < 3 && door_->log().find("playback: drawing the TV again at 120x40") == std::string::npos; ++i)
    from = answer(from, report(120, 40));
  ASSERT_TRUE(door_->waitForLog("playback: drawing the TV again at 120x40", 30s)) << door_->log();
  from = door_->output().size();
  door_->write("q");
  ASSERT_TRUE(door_->waitFor("NO SIGNAL", 30s, from));
  quit();
}

TEST_F(RedrawEndToEnd, UnaskedCursorReportIsNoKey) {
  start({media_->url()});
  // Shift-F3 on terminals that send it so, with nothing asked: not typed.
  const std::size_t from = door_->output().size();
  door_->write(report(2, 1) + "x");
  ASSERT_TRUE(door_->waitFor("x", 30s, from));
  EXPECT_EQ(door_->output(from), "x");
  door_->write("\bq\r");
  auto st = door_->waitExit(60s);
  ASSERT_TRUE(st);
}

TEST_F(RedrawEndToEnd, CtrlLInAListAndOverANoticeRedrawsThem) {
  start({media_->url("no-such-clip.mp4")});
  door_->write("l\r");
  ASSERT_TRUE(door_->waitFor("clip 1", 30s));
  std::size_t from = ctrlL();
  auto tv = door_->waitFor("NO SIGNAL", 30s, from);
  ASSERT_TRUE(tv);
  ASSERT_TRUE(door_->waitFor("clip 1", 30s, *tv)) << "the list over the TV";
  // Playing the broken link gives a notice.
  from = door_->output().size();
  door_->write("1");
  ASSERT_TRUE(door_->waitFor("press ENTER to continue", 60s, from)) << door_->log();
  from = ctrlL();
  tv = door_->waitFor("NO SIGNAL", 30s, from);
  ASSERT_TRUE(tv);
  auto text = door_->waitFor("HTTP Error 404", 30s, *tv);
  ASSERT_TRUE(text) << quote(door_->output(from));
  ASSERT_TRUE(door_->waitFor("press ENTER to continue", 30s, *text));
  door_->write("\r");
  quit();
}

TEST_F(RedrawEndToEnd, CtrlLInADialogueRedrawsItsQuestionAndAnswer) {
  start({media_->url()}, {"VIDLARK_LIBRARY_EDIT_SECLEVEL=0"});
  door_->write("a\r");
  ASSERT_TRUE(door_->waitFor("ADD: paste URL or video ID", 30s));
  const std::size_t typed = door_->output().size();
  door_->write("dQw4");
  ASSERT_TRUE(door_->waitFor("dQw4", 30s, typed));
  const std::size_t from = ctrlL();
  auto tv = door_->waitFor("NO SIGNAL", 30s, from);
  ASSERT_TRUE(tv);
  auto frame = door_->waitFor("ADD: paste URL or video ID", 30s, *tv);
  ASSERT_TRUE(frame) << quote(door_->output(from));
  ASSERT_TRUE(door_->waitFor("dQw4", 30s, *frame)) << quote(door_->output(from));
  // Cancelled: the line emptied and Enter.
  const std::size_t back = door_->output().size();
  door_->write("\b\b\b\b\r");
  ASSERT_TRUE(door_->waitFor("SEARCH / URL", 30s, back));
  quit();
}

TEST_F(RedrawEndToEnd, TooSmallAtThePromptShowsTheNoticeUntilTheWindowGrows) {
  start({media_->url()});
  const std::size_t from = ctrlL(70, 20);
  ASSERT_TRUE(door_->waitFor("70 x 20", 30s, from)) << quote(door_->output(from));
  // Asked again while the notice stands; still small, then large enough.
  std::size_t next = answer(from + 1, report(72, 22));
  next = answer(next, report(80, 25));
  auto tv = door_->waitFor("NO SIGNAL", 30s, next);
  ASSERT_TRUE(tv) << quote(door_->output(next));
  EXPECT_NE(door_->output(from).find("72 x 22"), std::string::npos) << "the notice names the size now";
  quit();
}

// A terminal whose size report changes while a clip plays.
struct SizeChange {
  const char* name;
  std::vector<std::pair<int, int>> sizes;  ///< cols x rows, each answered to one size query in turn
  std::vector<const char*> logs;           ///< what the door logs, in order
  const char* never = nullptr;             ///< what it must not log
};

void PrintTo(const SizeChange& c, std::ostream* os) { *os << c.name; }

class SizeChangeEndToEnd : public RedrawEndToEnd, public ::testing::WithParamInterface<SizeChange> {};

TEST_P(SizeChangeEndToEnd, TheTVIsDrawnAgain) {
  const SizeChange& c = GetParam();
  start({media_->url()});
  door_->write("l\r");
  ASSERT_TRUE(door_->waitFor("clip 1", 30s));
  std::size_t from = door_->output().size();
  door_->write("1");
  ASSERT_TRUE(door_->waitFor("\033P", 60s, from)) << door_->log();
  for (auto [cols, rows] : c.sizes) from = answer(from, report(cols, rows));
  std::size_t at = 0;
  for (const char* line : c.logs) {
    ASSERT_TRUE(door_->waitForLog(line, 30s)) << line << "\n" << door_->log();
    const std::size_t found = door_->log().find(line);
    EXPECT_GT(found, at) << line;
    at = found;
  }
  if (c.never) {
    EXPECT_EQ(door_->log().find(c.never), std::string::npos) << door_->log();
  }
  // Pictures again after the last redraw.
  auto redraw = door_->waitFor("\033[2J", 30s, from > 4000 ? from - 4000 : 0);
  ASSERT_TRUE(redraw);
  ASSERT_TRUE(door_->waitFor("\033P", 60s, door_->output().rfind("\033[2J"))) << door_->log();
  from = door_->output().size();
  door_->write("q");
  ASSERT_TRUE(door_->waitFor("NO SIGNAL", 30s, from));
  quit();
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, SizeChangeEndToEnd,
    ::testing::Values(
        SizeChange{"Grows", {{80, 25}, {132, 43}}, {"playback: drawing the TV again at 132x43"},
                   "playback: drawing the TV again at 80x25"},
        SizeChange{"ShrinksBelowTheTVAndBack",
                   {{60, 20}, {60, 20}, {100, 30}},
                   {"playback: the terminal is 60x20: showing the size notice",
                    "playback: drawing the TV again at 100x30"},
                   "playback: drawing the TV again at 60x20"},
        SizeChange{"SameSizeDrawsNothing", {{80, 25}, {80, 25}, {81, 25}}, {"playback: drawing the TV again at 81x25"},
                   "playback: drawing the TV again at 80x25"}),
    [](const ::testing::TestParamInfo<SizeChange>& info) { return std::string(info.param.name); });

TEST_F(RedrawEndToEnd, CtrlLDuringPlaybackRedrawsTheTV) {
  start({media_->url()});
  door_->write("l\r");
  ASSERT_TRUE(door_->waitFor("clip 1", 30s));
  std::size_t from = door_->output().size();
  door_->write("1");
  ASSERT_TRUE(door_->waitFor("\033P", 60s, from)) << door_->log();
  from = ctrlL();
  ASSERT_TRUE(door_->waitForLog("playback: drawing the TV again at 80x25", 30s)) << door_->log();
  auto cleared = door_->waitFor("\033[2J", 30s, from);
  ASSERT_TRUE(cleared);
  ASSERT_TRUE(door_->waitFor("ON AIR", 30s, *cleared));
  ASSERT_TRUE(door_->waitFor("\033P", 60s, *cleared)) << "the picture comes back";
  EXPECT_EQ(door_->output(*cleared).find("NO SIGNAL"), std::string::npos) << "no idle TV while playing";
  from = door_->output().size();
  door_->write("q");
  ASSERT_TRUE(door_->waitFor("NO SIGNAL", 30s, from));
  quit();
}

}  // namespace
}  // namespace vidlark::testing
