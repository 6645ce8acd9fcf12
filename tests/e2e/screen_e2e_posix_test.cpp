// The built door on a pty against scripted terminals other than SyncTERM,
// each a model terminal of its own size that answers the start-up queries as
// xterm does: what a caller sees from the first byte to the quit, through a
// local clip's playback.
#include <gtest/gtest.h>

#include <fstream>

#include "audio/probe.h"
#include "base/text.h"
#include "e2e/media_server.h"
#include "e2e/pty_session.h"
#include "e2e/terminal_bytes.h"
#include "screen/screen_model.h"
#include "sixel/decoder.h"
#include "term/probe.h"

namespace vidlark::testing {
namespace {

using namespace std::chrono_literals;

// Each case starts a fresh door process and runs one test body twice over the same bytes: live,
// where offsets into the door's output pace the typed keys, and afterwards, when the whole output
// is replayed into a screen model of the case's size. The model also produces the replies to the
// start-up queries, so the door's layout follows from the case's numbers. Cases with no prompt row
// end early, at the size notice.
constexpr std::string_view kXtermDA1 = "\033[?63;1;2;4;6;9;15;16;22;28c";

// `promptRow` is also the last row whose cells are checked, and it can lie above the terminal's
// bottom: 25 on the 43-row case. `width` and `height` go unread when it is 0.
struct Case {
  const char* name;
  int cols, rows;
  std::string geometry;  // the sixel-geometry answer, "" for none
  int promptRow;         // 0: the terminal is too small
  int width, height;     // the picture
};

class ScreenEndToEnd : public ::testing::TestWithParam<Case> {
 protected:
  // One server serves all cases: it is made before the first and deleted after the last, so a case
  // must leave it as it found it.
  static void SetUpTestSuite() { media_ = new MediaServer(2); }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  static inline MediaServer* media_ = nullptr;
};

TEST_P(ScreenEndToEnd, NothingScrollsEveryCellIsTheDoorsAndThePictureFitsTheCells) {
  const Case& c = GetParam();
  // Declared before the door so that it is destroyed after it; the library file lasts as long as
  // the process.
  TempDir lib;
  std::string streams = lib.write("streams.json", "[{\"title\": \"test clip\", \"url\": \"" + media_->url() + "\"}]");
  PtySession door({"-L"}, {"VIDLARK_LIBRARY_PATH=" + streams});

  const std::string queries = term::probeQueries(audio::audioQueries());
  // Offset 0 means the queries are the very first bytes, with nothing printed ahead of them.
  ASSERT_EQ(door.waitFor(queries, 30s), 0u) << quote(door.output());
  ScreenModel screen(c.cols, c.rows, true);
  screen.da1Reply = kXtermDA1;
  screen.geometryReply = c.geometry;
  screen.feed(queries);
  screen.faults.clear();  // the size query moves the cursor to 999;999 on purpose
  // Later waits and the replay start after the queries, which the model has already been fed.
  std::size_t seen = queries.size();
  door.write(screen.replies);

  if (c.promptRow == 0) {
    ASSERT_TRUE(door.waitFor("press ENTER to disconnect", 30s, seen)) << quote(door.output());
    std::string notice = door.output(seen);
    door.write("\r");
    auto st = door.waitExit(60s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 0);
    screen.feed(notice);
    EXPECT_EQ(screen.scrolls, 0);
    std::string shown;
    // Rows are trimmed and joined by newlines, so the text searched for below can span two rows.
    for (int r = 1; r <= c.rows; ++r) shown += std::string(trimSpace(screen.text(r))) + "\n";
    EXPECT_NE(shown.find("80 columns by 24 rows; yours is\n" + strf("%d x %d.", c.cols, c.rows)), std::string::npos)
        << shown;
    EXPECT_EQ(door.output().find(kTVStart), std::string::npos);
    EXPECT_NE(door.log().find(strf("terminal is %dx%d, the TV needs 80x24", c.cols, c.rows)), std::string::npos);
    return;
  }

  auto mouse = door.waitFor(kMouseOn, 30s, seen);
  ASSERT_TRUE(mouse) << quote(door.output());
  // Taken before typing, so that output already on the screen cannot satisfy the next wait.
  std::size_t before = door.output().size();
  door.write("l\r");
  ASSERT_TRUE(door.waitFor("test clip", 30s, before)) << quote(door.output(before));
  before = door.output().size();
  door.write("1");
  // The closing `#` pins the height's last digit: 320 would not match 3200.
  const std::string frameStart = strf("\033[3;9H\033P0;0;8q\"1;1;%d;%d#", c.width, c.height);
  auto frame = door.waitFor(frameStart, 60s, before);
  ASSERT_TRUE(frame) << quote(door.output(before).substr(0, 2000)) << door.log();
  ASSERT_TRUE(door.waitFor("NO SIGNAL", 60s, *frame)) << "the clip ends and the idle TV returns";
  ASSERT_TRUE(door.waitFor(kMouseOn, 30s, seen));
  before = door.output().size();
  door.write("q\r");
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  // The copy taken next is complete only once the output has closed.
  ASSERT_TRUE(door.waitOutputClosed(30s));

  std::string out = door.output();
  const std::string restore = strf("\033[0m\033[?25h\033[?7h\033[%d;1H\r\n", c.promptRow);
  ASSERT_TRUE(out.ends_with(restore)) << quote(out.substr(out.size() - 100));
  // The restore sequence is cut off because its newline, sent on row 24 of a 24-row terminal,
  // would itself count as a scroll.
  screen.feed(std::string_view(out).substr(seen, out.size() - seen - restore.size()));
  EXPECT_EQ(screen.scrolls, 0);
  EXPECT_TRUE(screen.faults.empty()) << screen.faults.front();
  EXPECT_EQ(screen.at(1, 3).ch, "▄") << "the cabinet's top edge stays on row 1";
  EXPECT_NE(screen.text(c.promptRow - 1).find("SIGNED ON: GUEST"), std::string::npos) << screen.text(c.promptRow - 1);
  EXPECT_NE(screen.text(c.promptRow).find("TV cabinet art by the vidlark project"), std::string::npos)
      << screen.text(c.promptRow);
  int defaults = 0;
  for (int r = 1; r <= c.promptRow; ++r)
    for (int col = 1; col <= 80; ++col) defaults += screen.at(r, col).bg == ScreenModel::kDefault;
  EXPECT_EQ(defaults, 0) << "a terminal's own background shows nowhere on the TV";
  EXPECT_EQ(out.find("\033[|"), std::string::npos) << "no music cue";
  EXPECT_EQ(out.find('\016'), std::string::npos);

  // The bytes start at the cursor move before the first frame and run on to the end of the
  // session.
  auto image = sixel::decode(std::string_view(out).substr(*frame));
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, c.width);
  EXPECT_EQ(image->height, c.height);
  EXPECT_NE(door.log().find(strf("screen: %d rows, cues off, text utf8, colours on black", c.promptRow)),
            std::string::npos)
      << door.log();
}

// In the first case 480 / 80 gives cells 6 pixels wide; 55 of them are 330, less 2 is 328. The
// names hold only letters and digits, as GoogleTest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(
    Terminals, ScreenEndToEnd,
    // A picture of whole cells is 2 pixels narrower (konsole erases the
    // column beside one); with no cell size it is SyncTERM's 440 x 320.
    ::testing::Values(Case{"XtermDefault80x24Of6x13", 80, 24, "\033[?2;0;480;312S", 24, 328, 246},
                      Case{"Xterm8x16At80x25", 80, 25, "\033[?2;0;640;400S", 25, 438, 320},
                      Case{"XtermMonospace12At80x24", 80, 24, "\033[?2;0;960;552S", 24, 658, 436},
                      Case{"XtermMonospace14At80x24", 80, 24, "\033[?2;0;1000;648S", 24, 714, 512},
                      Case{"NoCellSize80x24", 80, 24, "", 24, 440, 304},
                      Case{"Wide132x43", 132, 43, "\033[?2;0;1056;688S", 25, 438, 320},
                      Case{"TooFewRows80x20", 80, 20, "", 0, 0, 0},
                      Case{"TooNarrow64x30", 64, 30, "", 0, 0, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vidlark::testing
