/*
 * Runs a Player on scripted attempts and checks how it reacts, then checks the picture geometry by
 * table. Tests build the player with newPlayer, replace the attempt through setAttempt, and call
 * run(), which acts on the frames, error and restart time in the returned AttemptResult. Frames or
 * a permanent error rule out a retry, a pending seek or a restart time leads to another attempt,
 * and a stop ends the run without an error. Threads stand in for a stop or seek keys arriving
 * while run() is waiting.
 */
#include "video/player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/text.h"
#include "test_util.h"

namespace vidlark::video {
namespace {

using namespace std::chrono_literals;

class PlayerTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a rate left set here would reach later tests
  // run in the same process.
  void TearDown() override {
    unsetenv("VIDLARK_SIXEL_FPS");
    unsetenv("VIDLARK_JXL_FPS");
  }
  testing::CaptureWriter w;
  // A mutex can't be copied, so newPlayer takes this one by reference; as a fixture member it
  // outlives the players local to a test body.
  std::mutex mu;
};

TEST_F(PlayerTest, FrameRateFromTheEnvironment) {
  struct Row {
    const char* sixel;
    const char* jxl;
    bool useJXL;
    int want;
    int complaints;
  };
  // An empty value counts as unset and draws no complaint, while "7.5" and " 7" are refused whole,
  // not read as 7. With JPEG XL the sixel variable is still checked ("abc" costs one complaint)
  // but doesn't set the rate: "8" with a bad "x" gives the default 10, not 8.
  for (Row r : {Row{nullptr, nullptr, false, 5, 0}, Row{"12", nullptr, false, 12, 0}, Row{"0", nullptr, false, 5, 1},
                Row{"-3", nullptr, false, 5, 1}, Row{"7.5", nullptr, false, 5, 1}, Row{"abc", nullptr, false, 5, 1},
                Row{" 7", nullptr, false, 5, 1}, Row{"", nullptr, false, 5, 0}, Row{nullptr, nullptr, true, 10, 0},
                Row{"abc", nullptr, true, 10, 1}, Row{"8", "25", true, 25, 0}, Row{"8", "x", true, 10, 1}}) {
    // A null has to unset the variable, or the value from the row before would carry over.
    if (r.sixel) setenv("VIDLARK_SIXEL_FPS", r.sixel, 1); else unsetenv("VIDLARK_SIXEL_FPS");
    if (r.jxl) setenv("VIDLARK_JXL_FPS", r.jxl, 1); else unsetenv("VIDLARK_JXL_FPS");
    // A new capture per row, made before newPlayer because that call reads the variables and logs
    // the complaint.
    testing::LogCapture log;
    auto p = newPlayer(w, mu, "u", r.useJXL);
    EXPECT_EQ(p->fps, r.want) << (r.sixel ? r.sixel : "-") << " " << (r.jxl ? r.jxl : "-");
    EXPECT_EQ(static_cast<int>(log.lines().size()), r.complaints);
  }
  setenv("VIDLARK_SIXEL_FPS", "0", 1);
  testing::LogCapture log;
  newPlayer(w, mu, "u", false);
  EXPECT_TRUE(log.has("VIDLARK_SIXEL_FPS=\"0\" is not a positive integer, ignoring (using 5)"));
}

TEST_F(PlayerTest, FiveFailedAttemptsLogFourRetriesAndReturnTheLastError) {
  testing::LogCapture log;
  auto p = newPlayer(w, mu, "https://example.invalid/v", false);
  p->setRetryPause(1ms);
  int calls = 0;
  // The running number in the message shows which attempt the returned error came from.
  p->setAttempt([&](Player&) { return AttemptResult{0, Error{strf("fail %d", ++calls)}}; });
  auto st = p->run();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "fail 5");
  EXPECT_EQ(calls, 5);
  for (int i = 1; i <= 4; ++i)
    EXPECT_TRUE(log.has(strf("player: attempt %d/5 produced no frames (fail %d), retrying", i, i)));
  // The fifth failure is returned without a "retrying" line, so five attempts leave four lines.
  EXPECT_EQ(log.lines().size(), 4u);
}

// The kind comes with the error: a transient failure after a permanent-looking
// message is still retried, and a permanent one ends at the first attempt.
TEST_F(PlayerTest, APermanentFailureEndsAfterOneAttempt) {
  struct Row {
    ErrorKind first;
    int calls;
  };
  for (Row r : {Row{ErrorKind::permanent, 1}, Row{ErrorKind::other, 2}}) {
    testing::LogCapture log;
    auto p = newPlayer(w, mu, "u", false);
    p->setRetryPause(1ms);
    int calls = 0;
    p->setAttempt([&](Player&) {
      ++calls;
      // Both rows use the same message, so the kind alone can account for the different number of
      // calls.
      if (calls == 1) return AttemptResult{0, Error{"HTTP Error 404: Not Found", false, r.first}};
      // Permanent, so that the retried row ends at two calls instead of going on to five.
      return AttemptResult{0, Error{"Video unavailable", false, ErrorKind::permanent}};
    });
    auto st = p->run();
    ASSERT_FALSE(st);
    EXPECT_EQ(calls, r.calls);
    EXPECT_EQ(st.error().kind, ErrorKind::permanent);
    EXPECT_EQ(log.has("player: attempt 1/5 produced no frames (HTTP Error 404: Not Found), retrying"),
              r.first != ErrorKind::permanent);
  }
}

TEST_F(PlayerTest, FramesThenAnErrorIsNotRetried) {
  auto p = newPlayer(w, mu, "u", false);
  int calls = 0;
  p->setAttempt([&](Player&) {
    ++calls;
    // Three frames were shown before the error, which is enough to rule out a retry; the error
    // still reaches the caller.
    return AttemptResult{3, Error{"bad PPM dims"}};
  });
  auto st = p->run();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "bad PPM dims");
  EXPECT_EQ(calls, 1);
}

TEST_F(PlayerTest, NoErrorWithoutFramesEndsAtOnce) {
  auto p = newPlayer(w, mu, "u", false);
  int calls = 0;
  p->setAttempt([&](Player&) {
    ++calls;
    // No frames and no error is a normal end, not a failed attempt to repeat.
    return AttemptResult{};
  });
  EXPECT_TRUE(p->run());
  EXPECT_EQ(calls, 1);
}

TEST_F(PlayerTest, StopBeforeRunMakesNoAttempt) {
  auto p = newPlayer(w, mu, "u", false);
  bool called = false;
  p->setAttempt([&](Player&) {
    called = true;
    return AttemptResult{};
  });
  // A stop made before run() is remembered, and a second one does no harm.
  p->stop();
  p->stop();
  EXPECT_TRUE(p->run());
  EXPECT_FALSE(called);
}

TEST_F(PlayerTest, StopDuringThePauseReturnsWithoutError) {
  auto p = newPlayer(w, mu, "u", false);
  p->setRetryPause(60s);
  // Atomic because the stopper thread polls it while the attempt increments it.
  std::atomic<int> calls = 0;
  p->setAttempt([&](Player&) {
    ++calls;
    return AttemptResult{0, Error{"nothing"}};
  });
  std::thread stopper([&] {
    while (calls == 0) std::this_thread::sleep_for(1ms);
    // The count rises before the attempt returns, so this gives run() time to get into the pause.
    std::this_thread::sleep_for(20ms);
    p->stop();
  });
  auto st = p->run();  // would take minutes if the pause ignored the stop
  stopper.join();
  // The stop wins over the failure waiting to be retried: "nothing" is dropped and run() reports
  // success.
  EXPECT_TRUE(st);
  EXPECT_EQ(calls, 1);
}

TEST_F(PlayerTest, ConcurrentStopsCloseTheSignalOnce) {
  auto p = newPlayer(w, mu, "u", false);
  std::atomic<int> raisedBy = 0;
  std::vector<std::thread> ts;
  // raise() returns true just for the call that changed the state, so eight racing calls add up to
  // 1.
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { raisedBy += p->stopCh.raise() ? 1 : 0; });
  for (auto& t : ts) t.join();
  EXPECT_EQ(raisedBy, 1);
  EXPECT_TRUE(p->stopCh.raised());
}

}  // namespace
}  // namespace vidlark::video

namespace vidlark::video {
namespace {

// Restarts asked for by an attempt: what the next attempt starts from, and
// that each restart gets five attempts of its own.
TEST_F(PlayerTest, RestartsStartFromTheSeekTargetOrWhereTheToolsWereLost) {
  testing::LogCapture log;
  auto p = newPlayer(w, mu, "u", false);
  p->setRetryPause(1ms);
  std::vector<double> starts;
  int calls = 0;
  p->setAttempt([&](Player& pl) -> AttemptResult {
    starts.push_back(pl.startAt());
    switch (++calls) {
      case 1:
        // Sets the position that the seeks count from: 4 + 3 * 10 = 34.
        pl.control.showed(pl.startEpoch(), 4);
        pl.control.seekBy(10);  // three seek keys in a row: one restart, at 34
        pl.control.seekBy(10);
        pl.control.seekBy(10);
        EXPECT_TRUE(pl.seekToken().raised());
        // The pending seek outranks the restart time given here: the next attempt starts at 34,
        // not 0.
        return {20, std::nullopt, 0.0};
      case 2:
        // The restart brings an unraised token and a start epoch that matches the control's; a
        // token still raised would look like another seek.
        EXPECT_FALSE(pl.seekToken().raised());
        EXPECT_EQ(pl.startEpoch(), pl.control.epoch());
        return {5, std::nullopt, 41.2};  // the tools were lost during a pause
      default:
        // Four failures after the restart are retried: a fresh set of five.
        if (calls < 7) return {0, Error{"gone"}};
        return {3, std::nullopt};
    }
  });
  ASSERT_TRUE(p->run());
  // Calls 3 to 6 fail and call 7 succeeds, so 41.2 appears five times: retries keep the restart
  // position.
  EXPECT_EQ(starts, (std::vector<double>{0, 34, 41.2, 41.2, 41.2, 41.2, 41.2}));
  EXPECT_TRUE(log.has("player: seek to 34.0 s"));
  EXPECT_TRUE(log.has("player: the tools ended during a pause; starting again at 41.2 s"));
  EXPECT_TRUE(log.has("player: attempt 4/5 produced no frames (gone), retrying"));
}

TEST_F(PlayerTest, SeekKeysKeepComingOneRestartAtTheLast) {
  auto p = newPlayer(w, mu, "u", false);
  std::vector<double> starts;
  std::thread keys;
  p->setAttempt([&](Player& pl) -> AttemptResult {
    starts.push_back(pl.startAt());
    if (starts.size() == 1) {
      // Keys 30 ms apart: each within the settling time of the one before.
      keys = std::thread([&pl] {
        for (int i = 0; i < 5; ++i) {
          pl.control.seekBy(10);
          std::this_thread::sleep_for(30ms);
        }
      });
      while (!pl.seekToken().raised()) std::this_thread::sleep_for(1ms);
      // Returns once the first key has raised the token, leaving the later keys to arrive while
      // run() waits for them to settle.
      return {1, std::nullopt, 0.0};
    }
    return {1, std::nullopt};
  });
  ASSERT_TRUE(p->run());
  // The key thread holds a reference to the player, so it must finish before p is destroyed.
  keys.join();
  // Five keys of 10 s from 0 make a single restart at 50.
  EXPECT_EQ(starts, (std::vector<double>{0, 50}));
}

TEST_F(PlayerTest, StopWhileSeekKeysSettleEndsTheRun) {
  auto p = newPlayer(w, mu, "u", false);
  int calls = 0;
  p->setAttempt([&](Player& pl) -> AttemptResult {
    ++calls;
    pl.control.seekBy(10);
    // With both a seek and a stop pending, the stop wins and no second attempt is made.
    pl.stop();
    return {1, std::nullopt, 0.0};
  });
  ASSERT_TRUE(p->run());
  EXPECT_EQ(calls, 1);
}

TEST(PictureTest, SixelPictureFillsTheWindowAtAnyCellSize) {
  const struct {
    const char* name;
    int cellWidth, cellHeight, windowRows;
    bool notWholeCells;
    int width, height;
    // Rows that leave these out expect the picture in the window's top left cell.
    int row = 3, col = 9;  // the picture's top left cell
  } cases[] = {
      {"unknown", 0, 0, 20, false, 440, 320},
      {"unknown width", 0, 16, 20, false, 440, 320},
      {"unknown height", 8, 0, 20, false, 440, 320},
      {"nonsense", -8, -16, 20, false, 440, 320},
      {"unknown, 24 rows", 0, 0, 19, false, 440, 304},
      {"unknown cells are never narrowed", 0, 0, 20, true, 440, 320},
      {"SyncTERM 8x16", 8, 16, 20, false, 440, 320},
      {"xterm default 6x13, 24 rows", 6, 13, 19, false, 330, 246},
      {"xterm default 6x13, 25 rows", 6, 13, 20, false, 330, 260},
      {"mlterm 10x22, 24 rows", 10, 22, 19, false, 550, 418},
      {"xterm Monospace 12 12x23, 24 rows", 12, 23, 19, false, 660, 436},
      {"12x23, 25 rows", 12, 23, 20, false, 660, 460},
      {"odd width 11x16", 11, 16, 20, false, 604, 320},
      {"xterm Monospace 14 13x27, 24 rows", 13, 27, 19, false, 714, 512},
      {"xterm Monospace 16 15x31, 24 rows", 15, 31, 19, false, 824, 588},
      {"16x32 fills the window", 16, 32, 20, false, 880, 640},
      {"16x32, 24 rows", 16, 32, 19, false, 880, 608},
      // Larger: the window's shape at the largest picture, centred by cells.
      {"mlterm -w 24 14x33, 24 rows", 14, 33, 19, false, 770, 626},
      {"mlterm -w 24 14x33, 25 rows", 14, 33, 20, false, 746, 640, 3, 10},
      {"too wide: the width decides", 20, 16, 20, false, 880, 256, 5, 15},
      {"huge", 40, 80, 20, false, 880, 640, 9, 26},
      {"absurd, square cells: one cell, in the middle", 2000000000, 2000000000, 20, false, 880, 320, 13, 36},
      {"tiny", 1, 1, 20, false, 54, 20, 3, 10},
      // konsole erases the column beside a picture of whole cells.
      {"konsole 8x18, 24 rows", 8, 18, 19, true, 438, 342},
      {"xterm default, not whole cells", 6, 13, 19, true, 328, 246},
      {"odd width stays as it is", 11, 16, 20, true, 604, 320},
      {"centred pictures too", 20, 16, 20, true, 878, 256, 5, 15},
  };
  // The window is 55 columns by windowRows. Cells of 14x33 with 20 rows make 770x660; the height
  // is cut to 640, the width follows as 770 * 640 / 660 = 746, and half of the 24 spare pixels
  // rounds to one 14-pixel cell, hence column 10. Odd results drop to even, as 19 * 13 = 247
  // becomes 246.
  for (const auto& c : cases) {
    Picture p = sixelPicture(c.cellWidth, c.cellHeight, c.windowRows, c.notWholeCells);
    EXPECT_EQ(p.width, c.width) << c.name;
    EXPECT_EQ(p.height, c.height) << c.name;
    EXPECT_EQ(p.row, c.row) << c.name;
    EXPECT_EQ(p.col, c.col) << c.name;
    EXPECT_EQ(p.width % 2, 0) << c.name;
    EXPECT_EQ(p.height % 2, 0) << c.name;
    EXPECT_LE(p.width, kMaxPictureWidth) << c.name;
    EXPECT_LE(p.height, kMaxPictureHeight) << c.name;
    // Leaves out unknown cell sizes, which give no pixel measure of the window, and the absurd
    // row.
    if (c.cellWidth > 0 && c.cellHeight > 0 && c.cellWidth <= 1000 && c.cellHeight <= 1000) {
      const std::int64_t cw = c.cellWidth, ch = c.cellHeight;
      // Inside the window, and what is left of it split evenly to the cell.
      const std::int64_t left = (p.col - 9) * cw, right = (9 + 55 - p.col) * cw - p.width;
      const std::int64_t top = (p.row - 3) * ch, bottom = (3 + c.windowRows - p.row) * ch - p.height;
      EXPECT_GE(right, 0) << c.name << ": inside the window";
      EXPECT_GE(bottom, 0) << c.name << ": inside the window";
      // The picture can only be placed by whole cells, so the two borders may differ by up to one
      // cell: in the 14x33, 25 rows case they are 14 and 10 pixels.
      EXPECT_LE(std::abs(right - left), cw) << c.name << ": an even border";
      EXPECT_LE(std::abs(bottom - top), ch) << c.name << ": an even border";
      if (c.notWholeCells) {
        // At 8x18 the full width of 440 is exactly 55 cells and becomes 438; at 11x16 the even
        // width 604 already falls short of a whole cell and stays.
        EXPECT_NE(p.width % c.cellWidth, 0) << c.name;
      }
    }
  }
}

TEST(PictureTest, JpegXLKeepsSyncTermsCells) {
  // Takes no cell size: the result is 55 columns of 8 pixels by 20 rows of 16, and 19 rows give
  // 304.
  EXPECT_EQ(jxlPicture(20), (Picture{440, 320, 3, 9}));
  EXPECT_EQ(jxlPicture(19), (Picture{440, 304, 3, 9}));
}

TEST_F(PlayerTest, ThePictureIsThePlayers) {
  auto plain = newPlayer(w, mu, "u", false);
  EXPECT_EQ(plain->width, 440);
  EXPECT_EQ(plain->height, 320);
  EXPECT_EQ(plain->absRow, 3);
  EXPECT_EQ(plain->absCol, 9);
  // The optional last argument replaces the default 440x320 picture that the plain player gets.
  auto sized = newPlayer(w, mu, "u", false, sixelPicture(10, 22, 19));
  EXPECT_EQ(sized->width, 550);
  EXPECT_EQ(sized->height, 418);
}

}  // namespace
}  // namespace vidlark::video
