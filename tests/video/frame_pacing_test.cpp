#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "base/base64.h"
#include "video/pacer.h"
#include "video/raster.h"

namespace vidlark::video {
namespace {

using namespace std::chrono_literals;

TEST(RasterRewriteTest, Table) {
  struct Row {
    std::string in, want;
  };
  for (const Row& r : std::vector<Row>{
           {"\033P0;0;8q\"1;1#1;2;0;0;0#1!440~\033\\", "\033P0;0;8q\"1;1;440;320#1;2;0;0;0#1!440~\033\\"},
           {"\"12;34#\"5;6#", "\"12;34;440;320#\"5;6;440;320#"},
           {"\"1;1", "\"1;1"},            // no "#" after it
           {"\"1;#", "\"1;#"},            // second number missing
           {"\";1#", "\";1#"},            // first number missing
           {"\"1;1;7#", "\"1;1;7#"},      // already three numbers
           {"plain", "plain"},
           {"", ""}}) {
    std::string out = "stale";
    rewriteRaster(r.in, 440, 320, out);
    EXPECT_EQ(out, r.want) << r.in;
  }
}

// Frames 0.2 s apart (5 a second), each asked about with the clock where it
// is when the frame comes up.
TEST(ChooseFrameTest, Table) {
  constexpr double kInterval = 0.2;
  const struct Row {
    const char* name;
    double frameAt;
    std::optional<double> clock;
    bool everyFrame, newest;
    FrameStep::Kind want;
    double wait;
    bool startClock;
  } rows[] = {
      {"the first frame starts the clock", 10.0, std::nullopt, false, false, FrameStep::show, 0, true},
      {"the first frame starts it on a silent terminal too", 10.0, std::nullopt, true, false, FrameStep::show, 0, true},
      {"early: wait for its time", 10.4, 10.25, false, false, FrameStep::wait, 0.15, false},
      {"early on a silent terminal", 10.4, 10.25, true, false, FrameStep::wait, 0.15, false},
      {"due now", 10.4, 10.4, false, false, FrameStep::show, 0, false},
      {"late by less than an interval: still the newest due", 10.4, 10.59, false, false, FrameStep::show, 0, false},
      {"late by an interval: its successor is due", 10.4, 10.61, false, false, FrameStep::drop, 0, false},
      {"far behind a slow line", 10.4, 14.0, false, false, FrameStep::drop, 0, false},
      {"late but nothing later was ready: the source is behind", 10.4, 14.0, false, true, FrameStep::show, 0, false},
      {"a silent terminal gets every frame", 10.4, 10.9, true, false, FrameStep::show, 0, false},
      {"three intervals behind: no restart yet", 10.4, 11.0, true, false, FrameStep::show, 0, false},
      {"past three intervals the clock restarts at the frame", 10.4, 11.01, true, false, FrameStep::show, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const FrameStep got = chooseFrame(r.frameAt, r.clock, kInterval, r.everyFrame, r.newest);
    EXPECT_EQ(got.kind, r.want);
    EXPECT_NEAR(got.seconds, r.wait, 1e-9);
    EXPECT_EQ(got.startClock, r.startClock);
  }
}

// A caller's line shown frame by frame: a clock that runs on while each
// picture takes transferSeconds to go out shows fewer frames, each the newest
// due, and never falls behind by more than an interval plus a transfer.
TEST(ChooseFrameTest, ASlowLineShowsTheNewestDueFrame) {
  constexpr double kInterval = 0.2;
  for (double transfer : {0.05, 0.2, 0.5, 1.3, 4.0}) {
    SCOPED_TRACE(transfer);
    double now = 0;  // seconds since the first picture went out
    std::optional<double> clock;
    int shown = 0, index = 0;
    double worstLag = 0;
    while (now < 30) {
      const double frameAt = index * kInterval;
      const FrameStep step = chooseFrame(frameAt, clock ? std::optional<double>(now) : std::nullopt, kInterval, false, false);
      if (step.kind == FrameStep::drop) {
        ++index;
        continue;
      }
      if (step.kind == FrameStep::wait) {
        now += step.seconds;
        continue;
      }
      if (step.startClock) clock = frameAt;
      worstLag = std::max(worstLag, now - frameAt);
      now += transfer;  // on screen once it has gone out
      ++shown;
      ++index;
    }
    const double want = 30 / std::max(kInterval, transfer);
    EXPECT_NEAR(shown, want, want * 0.15 + 1) << "pictures in 30 s";
    EXPECT_LE(worstLag, kInterval + 1e-9) << "chosen no later than an interval behind the clock";
    EXPECT_GE(index, (30 - transfer) / kInterval - 1) << "the video moved on with the clock";
  }
}

TEST(PictureWindowTest, HalfASecondOfPicturesOrOneOnASlowLine) {
  EXPECT_EQ(pictureWindow(5, std::nullopt), 1) << "nothing known of the line yet";
  EXPECT_EQ(pictureWindow(10, std::nullopt), 1);
  EXPECT_EQ(pictureWindow(5, 0ms), 2);
  EXPECT_EQ(pictureWindow(10, 0ms), 5);
  EXPECT_EQ(pictureWindow(1, 0ms), 1);
  EXPECT_EQ(pictureWindow(3, 0ms), 1);
  EXPECT_EQ(pictureWindow(5, 250ms), 2);
  EXPECT_EQ(pictureWindow(5, 251ms), 1) << "two of these would be more than half a second on the way";
  EXPECT_EQ(pictureWindow(10, 100ms), 5);
  EXPECT_EQ(pictureWindow(10, 101ms), 1);
}

TEST(Base64Test, Rfc4648Vectors) {
  auto b = [](std::string s) {
    return base64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };
  EXPECT_EQ(b(""), "");
  EXPECT_EQ(b("f"), "Zg==");
  EXPECT_EQ(b("fo"), "Zm8=");
  EXPECT_EQ(b("foo"), "Zm9v");
  EXPECT_EQ(b("foob"), "Zm9vYg==");
  EXPECT_EQ(b("fooba"), "Zm9vYmE=");
  EXPECT_EQ(b("foobar"), "Zm9vYmFy");
  EXPECT_EQ(b(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

}  // namespace
}  // namespace vidlark::video
