#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "term/playback_control.h"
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

TEST(FrameLeadTest, Table) {
  constexpr double kInterval = 0.2;
  const struct Row {
    const char* name;
    std::optional<double> transfer;
    double frameAt;
    std::optional<double> shownAt;
    double shownLead, want;
  } rows[] = {
      {"nothing known of the line", std::nullopt, 3.0, 2.8, 0.5, 0},
      {"nothing shown before: the whole transfer", 1.0, 3.0, std::nullopt, 0, 1.0},
      {"after a dropped frame: the whole transfer", 1.0, 3.0, 2.6, 0, 1.0},
      {"the next frame: a quarter interval more than the last", 0.19, 3.0, 2.8, 0.1, 0.15},
      {"a line slower than the frames is not held back", 1.0, 3.0, 2.8, 0.1, 1.0},
      {"the next frame, the transfer reached", 0.12, 3.0, 2.8, 0.1, 0.12},
      {"a shorter transfer is taken at once", 0.02, 3.0, 2.8, 0.5, 0.02},
      {"never behind the clock", -0.3, 3.0, std::nullopt, 0, 0},
      {"bounded", 60.0, 3.0, std::nullopt, 0, kMaxLead},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_NEAR(frameLead(r.transfer, r.frameAt, r.shownAt, r.shownLead, kInterval), r.want, 1e-9);
  }
}

// A caller's line of a fixed rate, simulated: the pictures go out by the
// pacer's choices, each behind the ones on the way, and each answer comes
// when the line has carried its picture. The frames are chosen for the
// moment they land, so the picture on screen is never more than one
// transfer (or half a second) and a frame's interval behind the clock, and,
// with pictures of one size, never ahead of it.
struct LineCase {
  const char* name;
  double bytesPerSecond;
  double bytes;      // a picture's size
  double variation;  // its size varies by this part either way
};

class SimulatedLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(SimulatedLine, PictureKeepsToTheClock) {
  const LineCase c = GetParam();
  constexpr int kFps = 5;
  constexpr double kInterval = 1.0 / kFps, kSeconds = 60;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point base = Clock::now();
  auto at = [&](double s) { return base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
  struct OnTheWay {
    term::StatusRequest request;
    double sent, lands;
  };
  std::deque<OnTheWay> way;
  term::LineEstimate line;
  Clock::time_point lastAnswer{};
  std::optional<Clock::duration> roundTrip;
  struct Landed {
    double frameAt, lands, transfer;
  };
  std::vector<Landed> landed;
  double now = 0, lineFree = 0, shownLead = 0;
  std::optional<double> shownAt;
  bool clockRuns = false;
  int dropped = 0;
  for (int index = 0; now < kSeconds;) {
    while (!way.empty() && way.front().lands <= now) {
      line.answered(way.front().request, at(way.front().lands), lastAnswer);
      lastAnswer = at(way.front().lands);
      roundTrip = lastAnswer - at(way.front().sent);
      way.pop_front();
    }
    const double frameAt = index * kInterval;
    double lead = 0;
    std::optional<double> clock;
    if (clockRuns) {
      std::vector<term::StatusRequest> requests;
      for (const OnTheWay& o : way) requests.push_back(o.request);
      lead = frameLead(line.transfer(requests, lastAnswer, at(now)), frameAt, shownAt, shownLead, kInterval);
      clock = now + lead;
    }
    const FrameStep step = chooseFrame(frameAt, clock, kInterval, false, false);
    if (step.kind == FrameStep::drop) {
      ++index;
      ++dropped;
      continue;
    }
    if (step.kind == FrameStep::wait) {
      now += step.seconds;
      continue;
    }
    if (static_cast<int>(way.size()) >= pictureWindow(kFps, roundTrip)) {
      now = way.front().lands;
      continue;
    }
    const double bytes = c.bytes * (1 + c.variation * std::sin(index * 1.7));
    if (clockRuns) {
      // Made, the picture may be smaller than the ones it was chosen by.
      std::vector<term::StatusRequest> requests;
      for (const OnTheWay& o : way) requests.push_back(o.request);
      const auto own = line.transfer(requests, lastAnswer, at(now), static_cast<std::size_t>(bytes));
      double landBy = frameAt;
      if (shownAt) landBy = std::min(landBy, *shownAt + std::max(0.5, bytes * line.secondsPerByte));
      const double early = landBy - (now + std::min(lead, own.value_or(lead)));
      if (early > 0) now += early;
    }
    clockRuns = true;
    line.sent(static_cast<std::size_t>(bytes));
    const double transfer = bytes / c.bytesPerSecond;
    lineFree = std::max(lineFree, now) + transfer;
    way.push_back({{at(now), static_cast<std::size_t>(bytes)}, now, lineFree});
    landed.push_back({frameAt, lineFree, transfer});
    shownAt = frameAt;
    shownLead = lead;
    ++index;
  }
  ASSERT_GT(landed.size(), 10u);
  const double slowest = c.bytes * (1 + c.variation) / c.bytesPerSecond;
  for (std::size_t k = 0; k + 1 < landed.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "picture of " << landed[k].frameAt << " s, landing at " << landed[k].lands);
    // Until the line has shown its rate the first pictures land late.
    if (landed[k].lands < 5 * slowest) continue;
    // A picture larger than the recent ones lands later than it was chosen
    // for, by its excess's transfer.
    const double late = c.variation * c.bytes / c.bytesPerSecond;
    const double onScreen = landed[k + 1].lands - landed[k].frameAt;
    EXPECT_LE(onScreen, std::max(0.5, c.variation > 0 ? slowest : landed[k + 1].transfer) + kInterval + late + 1e-6)
        << "the picture on screen, just before the next lands";
    // A smaller one waits, unless the one before would stay too long; then
    // it lands ahead by at most the spread of the sizes.
    EXPECT_GE(landed[k].lands - landed[k].frameAt, -2 * late - 1e-4) << "ahead of the clock";
    EXPECT_LE(landed[k].lands - landed[k].frameAt, kInterval + late + 1e-6) << "not current when it landed";
  }
  const double want = kSeconds / std::max(kInterval, c.bytes / c.bytesPerSecond);
  EXPECT_GE(static_cast<double>(landed.size()), want * 0.8) << "the line was kept busy";
  if (c.bytes / c.bytesPerSecond < kInterval / 2 && c.variation == 0) {
    EXPECT_EQ(dropped, 0) << "a fast line gets every frame";
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, SimulatedLine,
                         ::testing::Values(LineCase{"fast", 1e6, 56000, 0}, LineCase{"k256", 256e3, 56000, 0},
                                           LineCase{"k128", 128e3, 56000, 0}, LineCase{"k57", 57.6e3, 56000, 0},
                                           LineCase{"k14", 14.4e3, 56000, 0}, LineCase{"k128varied", 128e3, 56000, 0.3},
                                           LineCase{"k57varied", 57.6e3, 56000, 0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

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
