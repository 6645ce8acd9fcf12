// The built door plays real clips (the real yt-dlp and ffmpeg, media on
// 127.0.0.1) to a terminal behind a line of a fixed rate: on a full-speed
// line every frame at its time, on a slow one behind a deep buffer fewer
// frames but in time, and Stop within a picture's transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "base/text.h"
#include "e2e/line_terminal.h"
#include "e2e/media_server.h"
#include "e2e/scripted_syncterm.h"
#include "e2e/terminal_bytes.h"
#include "sixel/decoder.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kBits = 10;
// A picture with grain (so its sixel is as big as a photograph's) and, across
// its top, its time in tenths of a second as ten white-or-black boxes, the
// lowest bit left.
std::string barcodeClip() {
  std::string f = "testsrc2=size=320x240:rate=25,noise=alls=24:allf=t,drawbox=x=0:y=0:w=320:h=40:color=black:t=fill";
  for (int k = 0; k < kBits; ++k)
    f += strf(",drawbox=x=%d:y=4:w=24:h=32:color=white:t=fill:enable=eq(mod(floor(round(t*10)/%d)\\,2)\\,1)",
              32 * k + 4, 1 << k);
  return f;
}

// One picture as it reached the terminal.
struct Shown {
  std::size_t at = 0, end = 0;  ///< offsets of its first byte and one past its last
  Clock::time_point arrived;    ///< when its last byte came
  double moment = -1;           ///< seconds into the video, from the barcode
};

class LineRateEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    short_ = new testing::MediaServer(4, barcodeClip());
    long_ = new testing::MediaServer(40, barcodeClip());
  }
  static void TearDownTestSuite() {
    delete short_;
    delete long_;
    short_ = long_ = nullptr;
  }

  // The door behind line with the clip at url as its library; picks it and
  // waits for the first picture (one that begins with picture).
  void start(testing::Line line, const std::string& url, std::string_view picture = testing::kSixelFrame) {
    std::string lib = libDir_.file("streams.json");
    std::ofstream(lib) << "[{\"title\": \"barcode clip\", \"url\": \"" << url << "\"}]";
    door_ = std::make_unique<testing::LineTerminal>(line, std::vector<std::string>{"-L"},
                                                    std::vector<std::string>{"VIDLARK_LIBRARY_PATH=" + lib});
    ASSERT_TRUE(door_->waitFor(testing::kPrompt, 60s)) << door_->log();
    std::size_t from = door_->size();
    door_->type("l\r");
    ASSERT_TRUE(door_->waitFor("barcode clip", 30s, from));
    played_ = door_->size();
    door_->type("1");
    ASSERT_TRUE(door_->waitFor(picture, 60s, played_)) << door_->log();
  }

  // The whole pictures from offset from to offset to.
  std::vector<Shown> pictures(std::size_t from, std::size_t to = std::string::npos) {
    const std::string out = door_->output();
    std::vector<Shown> got;
    for (auto p = out.find(testing::kSixelFrame, from); p != std::string::npos && p < to;
         p = out.find(testing::kSixelFrame, p + 1)) {
      auto st = out.find("\033\\", p);
      if (st == std::string::npos) break;
      Shown s;
      s.at = p;
      s.end = st + 2;
      s.arrived = door_->arrivalOf(st + 1);
      s.moment = momentOf(std::string_view(out).substr(p + 6, s.end - p - 6));
      got.push_back(s);
    }
    return got;
  }

  static double momentOf(std::string_view sixel) {
    auto img = sixel::decode(sixel);
    EXPECT_TRUE(img) << (img ? "" : img.error().message);
    if (!img || img->width != 440 || img->height != 320) return -1;
    int tenths = 0;
    for (int k = 0; k < kBits; ++k) {
      // The box's middle, scaled from 320 x 240 to 440 x 320; a few pixels
      // averaged against the dither.
      const int cx = (32 * k + 16) * 440 / 320, cy = 20 * 320 / 240;
      int sum = 0, n = 0;
      for (int y = cy - 3; y <= cy + 3; ++y)
        for (int x = cx - 3; x <= cx + 3; ++x) {
          const std::uint8_t* px = &img->rgb[(static_cast<std::size_t>(y) * 440 + x) * 3];
          sum += px[0] + px[1] + px[2];
          n += 3;
        }
      if (sum / n > 128) tenths |= 1 << k;
    }
    return tenths / 10.0;
  }

  static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

  static inline testing::MediaServer* short_ = nullptr;
  static inline testing::MediaServer* long_ = nullptr;
  testing::TempDir libDir_;
  std::unique_ptr<testing::LineTerminal> door_;
  std::size_t played_ = 0;  // the output's size before the playback's key
};

// Whether the terminal answers status requests or not, a full-speed line
// gets every frame of the clip, each at its time (no burst at the start).
class FullSpeedLine : public LineRateEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(FullSpeedLine, EveryFrameAtItsTime) {
  const bool answers = GetParam();
  testing::Line line;
  line.answersStatus = answers;
  start(line, short_->url());
  auto tv = door_->waitFor("NO SIGNAL", 90s, played_);
  ASSERT_TRUE(tv) << door_->log();
  ASSERT_TRUE(door_->waitForLog("player: line:")) << door_->log();
  const std::string log = door_->log();
  EXPECT_NE(log.find(answers ? "status reports: answered" : "status reports: no answer"), std::string::npos);
  EXPECT_NE(log.find("playback: ended (video end or error)"), std::string::npos) << "no reply was taken for a key";

  const auto shown = pictures(played_, *tv);
  ASSERT_GE(shown.size(), 18u) << "4 s at 5 frames a second";
  EXPECT_LE(shown.size(), 21u);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(strf("picture %zu", i));
    EXPECT_NEAR(shown[i].moment - shown[0].moment, 0.2 * static_cast<double>(i), 0.01) << "every frame, in order";
    // A picture may come late on a busy machine, never early.
    const double since = seconds(door_->arrivalOf(shown[i].at) - door_->arrivalOf(shown[0].at));
    EXPECT_GE(since, shown[i].moment - shown[0].moment - 0.05);
    if (i > 0 && i < 5) {
      EXPECT_GE(since - seconds(door_->arrivalOf(shown[i - 1].at) - door_->arrivalOf(shown[0].at)), 0.15)
          << "no burst at the start";
    }
  }
  // A request after each picture, and only for a terminal that answered one.
  const std::string out = door_->output().substr(played_, *tv - played_);
  std::size_t requests = 0;
  for (auto p = out.find("\033[5n"); p != std::string::npos; p = out.find("\033[5n", p + 1)) ++requests;
  EXPECT_EQ(requests, answers ? shown.size() : 0u);
}

INSTANTIATE_TEST_SUITE_P(Terminals, FullSpeedLine, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Answering" : "Silent"); });

// 57.6 kB/s behind 512 KiB of buffer: the pictures keep to the clock by
// leaving frames out, Stop shows the idle TV within a picture's transfer,
// and status answers that come after the playback are never typed.
TEST_F(LineRateEndToEnd, SlowBufferedLineKeepsTimeAndStopsAtOnce) {
  constexpr double kRate = 57600;
  testing::Line line;
  line.bytesPerSecond = kRate;
  line.buffer = 512 * 1024;
  start(line, long_->url());
  const std::size_t first = *door_->waitFor(testing::kSixelFrame, 1s, played_);
  const Clock::time_point t0 = door_->arrivalOf(first);
  // 12 s of pictures, each waited for whole.
  for (std::size_t next = first;;) {
    auto at = door_->waitFor(testing::kSixelFrame, 60s, next);
    ASSERT_TRUE(at) << door_->log();
    auto st = door_->waitFor("\033\\", 60s, *at);
    ASSERT_TRUE(st) << door_->log();
    next = *st + 2;
    if (seconds(door_->arrivalOf(*st + 1) - t0) >= 12) break;
  }
  const std::vector<Shown> shown = pictures(first);
  ASSERT_GE(shown.size(), 4u);
  std::size_t biggest = 0;
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const Shown& s = shown[k];
    SCOPED_TRACE(strf("picture at %.1f s", s.moment));
    ASSERT_GE(s.moment, 0);
    const double transfer = static_cast<double>(s.end - s.at) / kRate;
    biggest = std::max(biggest, s.end - s.at);
    // Chosen for the moment it lands, the picture is current then: within
    // its own transfer (or half a second) of the playback's clock, which the
    // first one starts as it goes out. Without the answers the buffer alone
    // holds 9 s.
    const double lag = seconds(s.arrived - t0) - (s.moment - shown[0].moment);
    EXPECT_LE(lag, std::max(0.5, transfer)) << "transfer " << transfer << " s";
    // A picture smaller than the ones its frame was chosen by goes out when
    // waiting longer would keep the one before it on screen too long, and
    // lands early: here by less than a frame's interval (0.06 s seen on a
    // busy machine), never by a second picture's worth.
    EXPECT_GE(lag, -0.3) << "ahead of the clock by more than a frame";
    if (k + 1 == shown.size()) break;
    // The first stays until its answer has shown the line and the second has
    // been carried after it.
    if (k == 0) continue;
    // It stays on screen while the next one is carried: behind by that
    // transfer (or half a second), a frame's interval (the frame shown is the
    // newest one due when it lands) and 0.1 s for a busy machine.
    const double next = static_cast<double>(shown[k + 1].end - shown[k + 1].at) / kRate;
    const double onScreen = seconds(shown[k + 1].arrived - t0) - (s.moment - shown[0].moment);
    EXPECT_LE(onScreen, std::max(0.5, next) + 0.2 + 0.1) << "until the next picture, of " << next << " s";
  }
  EXPECT_LT(shown.size(), 12u * 5) << "fewer frames than the clip has: the line cannot carry them all";
  EXPECT_GT(biggest, 20000u) << "pictures as big as a photograph's";

  const std::size_t beforeStop = door_->size();
  const Clock::time_point typed = Clock::now();
  door_->type("q");
  auto tv = door_->waitFor("NO SIGNAL", 60s, beforeStop);
  ASSERT_TRUE(tv) << door_->log();
  const auto last = pictures(beforeStop, *tv);
  const std::size_t lastEnd = last.empty() ? beforeStop : last.back().end;
  for (const Shown& s : last) biggest = std::max(biggest, s.end - s.at);
  const double took = seconds(door_->arrivalOf(*tv) - typed);
  // Half a second, the one picture on the way, the TV's own bytes, slack.
  const double bound = 0.5 + static_cast<double>(biggest + (*tv - lastEnd)) / kRate + 1.0;
  EXPECT_LE(took, bound) << "Q took " << took << " s to show";
  EXPECT_LE(last.size(), 2u) << "at most the picture on the way and one more";
  ASSERT_TRUE(door_->waitForLog("player: line:")) << door_->log();
  EXPECT_NE(door_->log().find("keyPump: stop"), std::string::npos);

  // Answers after the playback, late ones of its own and more, reach the
  // prompt, which takes them for no key: "q" alone ends the door.
  const std::size_t atPrompt = door_->size();
  door_->type("\033[0n\033[0nq\033[0n\r");
  auto exited = door_->waitExit(60s);
  ASSERT_TRUE(exited) << "the line was not \"q\" alone\n" << door_->log();
  EXPECT_EQ(exited->code, 0);
  const std::string after = door_->output().substr(atPrompt);
  EXPECT_EQ(after.find("[0n"), std::string::npos) << quote(after);
  EXPECT_EQ(after.find("0n"), std::string::npos) << quote(after);
}

// SyncTERM's own sound and the picture start together: at the start, after a
// pause and after a seek, the first sound segment and the first picture of
// the stretch reach the terminal within 0.15 s of each other, in sixel and
// in JPEG XL.
class SyncTermSound : public LineRateEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(SyncTermSound, SoundAndPictureGoOnTogether) {
  const bool jxl = GetParam();
  const std::string_view picture = jxl ? std::string_view("SyncTERM:C;DrawJXLBlob") : testing::kSixelFrame;
  testing::Line line;
  line.probeAnswer = testing::syncTermAnswer(testing::wavOnlyReports(), jxl);
  start(line, long_->url(), picture);
  ASSERT_TRUE(door_->waitForLog(jxl ? "video renderer: jxl" : "video renderer: sixel"));
  auto apart = [&](std::size_t from, const char* when) {
    SCOPED_TRACE(when);
    auto blob = door_->waitFor(testing::kLoadBlob, 120s, from);
    auto frame = door_->waitFor(picture, 120s, from);
    ASSERT_TRUE(blob && frame) << door_->log();
    const double d = seconds(door_->arrivalOf(*blob) - door_->arrivalOf(*frame));
    EXPECT_LE(std::abs(d), 0.15) << "sound " << d << " s after the picture";
  };
  apart(played_, "start");
  ASSERT_TRUE(door_->waitForLog("status reports: answered"));
  // Two seconds in.
  auto seen = door_->waitFor(picture, 60s, played_);
  for (int i = 0; i < 10 && seen; ++i) seen = door_->waitFor(picture, 60s, *seen + 1);
  ASSERT_TRUE(seen) << door_->log();

  door_->type(" ");
  ASSERT_TRUE(door_->waitFor(testing::kFlush, 30s, *seen)) << door_->log();
  ASSERT_TRUE(door_->waitForLog("audio: paused")) << door_->log();
  const std::size_t beforeResume = door_->size();
  door_->type(" ");
  apart(beforeResume, "resume");
  seen = door_->waitFor(picture, 60s, beforeResume);
  for (int i = 0; i < 5 && seen; ++i) seen = door_->waitFor(picture, 60s, *seen + 1);
  ASSERT_TRUE(seen) << door_->log();

  const std::size_t beforeSeek = door_->size();
  door_->type("\033[C");
  ASSERT_TRUE(door_->waitFor(testing::kFlush, 30s, beforeSeek)) << door_->log();
  ASSERT_TRUE(door_->waitForLog("player: seek to ")) << door_->log();
  // The first picture of the new stretch is the one at the seek's target.
  apart(*door_->waitFor(testing::kFlush, 1s, beforeSeek), "seek");
  const std::string log = door_->log();
  EXPECT_NE(log.find("player: going on with the sound after "), std::string::npos);
  door_->type("q");
  ASSERT_TRUE(door_->waitFor("NO SIGNAL", 60s, beforeSeek)) << door_->log();
}

INSTANTIATE_TEST_SUITE_P(Renderers, SyncTermSound, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "JpegXL" : "Sixel"); });

}  // namespace
}  // namespace vidlark
