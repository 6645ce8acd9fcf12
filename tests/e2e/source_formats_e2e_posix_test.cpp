// The real yt-dlp's format choice on sources the door meets: a video offered
// only above the 480 lines the picture needs still plays.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "door_process.h"
#include "media_server.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;

const std::string kFrameStart = "\033[3;9H\033P0;0;8q\"1;1;440;320#";

TEST(SourceFormatsEndToEnd, AClipOfferedOnlyAt720LinesPlays) {
  testing::MediaServer media(2, "testsrc2=size=1280x720:rate=25");
  testing::TempDir libDir;
  std::string lib = libDir.file("streams.json");
  std::ofstream(lib) << "[{\"title\": \"tall clip\", \"url\": \"" << media.url() << "\"}]";
  testing::DoorProcess door({"-L"}, {"VIDLARK_SKIP_PROBE=1", "VIDLARK_LIBRARY_PATH=" + lib});
  auto waitFor = [&](const std::function<bool(const std::string&)>& ok) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!ok(door.output()) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    return ok(door.output());
  };
  door.type("l\r");
  ASSERT_TRUE(waitFor([](const std::string& o) { return o.find("tall clip") != std::string::npos; })) << door.output();
  door.type("1");
  // Frames, then the idle TV again at the clip's end.
  ASSERT_TRUE(waitFor([](const std::string& o) {
    auto f = o.find(kFrameStart);
    return f != std::string::npos && o.find("NO SIGNAL", f) != std::string::npos;
  })) << door.logText();
  door.type("q\r");
  EXPECT_EQ(door.finish().code, 0);
  const std::string log = door.logText();
  EXPECT_NE(log.find("player: first frame ffmpeg produced 440x320 (we asked for 440x320)"), std::string::npos) << log;
  EXPECT_EQ(log.find("retrying"), std::string::npos) << log;
}

}  // namespace
}  // namespace vidlark
