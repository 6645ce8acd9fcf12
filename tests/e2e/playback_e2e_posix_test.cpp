// The built door plays a real clip: the real yt-dlp downloads DASH media from
// a local HTTP server and the real ffmpeg decodes it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "door_process.h"
#include "library/library_file.h"
#include "media_server.h"
#include "sixel/decoder.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;

const std::string kFrameStart = "\033[3;9H\033P0;0;8q\"1;1;440;320#";

class PlaybackEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media_ = new testing::MediaServer(3); }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  std::unique_ptr<testing::DoorProcess> startDoor(const std::string& url) {
    std::string lib = libDir_.file("streams.json");
    std::ofstream(lib) << "[{\"title\": \"test clip\", \"url\": \"" << url << "\"}]";
    return std::make_unique<testing::DoorProcess>(
        std::vector<std::string>{"-L"},
        std::vector<std::string>{"VIDLARK_SKIP_PROBE=1", "VIDLARK_LIBRARY_PATH=" + lib});
  }

  static bool waitFor(testing::DoorProcess& d, const std::function<bool(const std::string&)>& ok,
                      std::chrono::seconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (ok(d.output())) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  static std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
  }

  static int toolsAlive() { return media_->processesUsing(); }

  static inline testing::MediaServer* media_ = nullptr;
  testing::TempDir libDir_;
};

TEST_F(PlaybackEndToEnd, ClipPlaysToItsEndAndTheIdleTVReturns) {
  auto door = startDoor(media_->url());
  door->type("l\r");
  ASSERT_TRUE(waitFor(*door, [](const std::string& o) { return o.find("test clip") != std::string::npos; }));
  door->type("1");
  // Frames, then the idle TV again without a key.
  ASSERT_TRUE(waitFor(*door, [](const std::string& o) {
    auto f = o.find(kFrameStart);
    return f != std::string::npos && o.find("NO SIGNAL", f) != std::string::npos;
  })) << door->logText();
  door->type("q\r");
  EXPECT_EQ(door->finish().code, 0);

  std::string out = door->output();
  std::size_t frames = count(out, kFrameStart);
  EXPECT_GE(frames, 12u);  // 3 s at 5 frames per second
  EXPECT_LE(frames, 16u);
  EXPECT_NE(out.find("test clip"), std::string::npos);
  // No terminal audio (the probes were skipped) and the browser audio server
  // runs: the now-playing line offers the link.
  EXPECT_NE(out.find("\257 AUDIO \257 \033[93mhttp://localhost:"), std::string::npos);
  std::string log = door->logText();
  EXPECT_NE(log.find("player: first frame ffmpeg produced 440x320 (we asked for 440x320)"), std::string::npos);

  // The first picture decodes close to the source's first frame.
  auto start = out.find(kFrameStart) + std::string("\033[3;9H").size();
  auto end = out.find("\033\\", start) + 2;
  auto img = sixel::decode(std::string_view(out).substr(start, end - start));
  ASSERT_TRUE(img) << img.error().message;
  ASSERT_EQ(img->width, 440);
  ASSERT_EQ(img->height, 320);
  // The reference takes the door's own road: yt-dlp's download into ffmpeg.
  auto ref = platform::runToEnd(
      {"sh", "-c",
       "yt-dlp --no-warnings --quiet -f 'bv*[height<=480]' -o - '" + media_->url() +
           "' | ffmpeg -loglevel error -i pipe:0 -an -vf fps=5,scale=440:320:flags=bicubic -frames:v 1 -f rawvideo "
           "-pix_fmt rgb24 pipe:1"});
  ASSERT_TRUE(ref);
  ASSERT_EQ(ref->out.size(), img->rgb.size());
  // Compared after a 3x3 box blur of both, which averages out the dither
  // noise as the eye does.
  auto blurred = [](auto at) {
    std::vector<double> o(440 * 320 * 3);
    for (int y = 1; y < 319; ++y)
      for (int x = 1; x < 439; ++x)
        for (int c = 0; c < 3; ++c) {
          double sum = 0;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) sum += at(((y + dy) * 440 + x + dx) * 3 + c);
          o[(y * 440 + x) * 3 + c] = sum / 9;
        }
    return o;
  };
  auto a = blurred([&](int i) { return double(img->rgb[i]); });
  auto b = blurred([&](int i) { return double(static_cast<std::uint8_t>(ref->out[i])); });
  double se = 0;
  for (std::size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  double psnr = 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
  EXPECT_GT(psnr, 24.0) << "blurred PSNR";
  EXPECT_EQ(toolsAlive(), 0);
}

TEST_F(PlaybackEndToEnd, StopKeyEndsPlaybackAndLeavesNoToolBehind) {
  auto door = startDoor(media_->url());
  door->type("l\r");
  ASSERT_TRUE(waitFor(*door, [](const std::string& o) { return o.find("test clip") != std::string::npos; }));
  door->type("1");
  ASSERT_TRUE(waitFor(*door, [](const std::string& o) { return count(o, kFrameStart) >= 2; })) << door->logText();
  door->type("q");
  ASSERT_TRUE(door->waitForLog("player: stopped after"));
  ASSERT_TRUE(waitFor(*door, [](const std::string& o) {
    return o.rfind("NO SIGNAL") != std::string::npos && o.rfind("NO SIGNAL") > o.rfind(kFrameStart);
  }));
  // The stop key was taken by the playback, the next line reaches the prompt.
  door->type("q\r");
  EXPECT_EQ(door->finish().code, 0);
  auto until = std::chrono::steady_clock::now() + 30s;
  while (toolsAlive() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(toolsAlive(), 0);
  EXPECT_LT(count(door->output(), kFrameStart), 15u);
}

TEST_F(PlaybackEndToEnd, UndownloadableClipShowsTheErrorAfterFiveAttempts) {
  auto door = startDoor(media_->url("broken/manifest.mpd"));
  door->type("l\r");
  ASSERT_TRUE(waitFor(*door, [](const std::string& o) { return o.find("test clip") != std::string::npos; }));
  door->type("1");
  // Four yt-dlp starts and three 2 s pauses: on a loaded machine well past 30 s.
  ASSERT_TRUE(door->waitForLog("player: attempt 4/5 produced no frames", 180s)) << door->logText();
  ASSERT_TRUE(waitFor(*door, [](const std::string& o) { return o.find("ERROR") != std::string::npos; }))
      << door->logText();
  door->type("x");  // answers the notice
  door->type("q\r");
  EXPECT_EQ(door->finish().code, 0);
  std::string log = door->logText();
  for (int i = 1; i <= 4; ++i)
    EXPECT_NE(log.find("player: attempt " + std::to_string(i) + "/5 produced no frames ("), std::string::npos);
  EXPECT_EQ(log.find("player: attempt 5/5"), std::string::npos);
  EXPECT_EQ(door->output().find(kFrameStart), std::string::npos);
}

}  // namespace
}  // namespace vidlark
