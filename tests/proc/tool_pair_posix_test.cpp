#include "proc/tool_pair.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/buffered_reader.h"
#include "platform/paths.h"
#include "proc/registry.h"
#include "proc/tools.h"
#include "test_util.h"

namespace vidlark::proc {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Downloads running side by side (a playback's picture and its sound, or two
// callers' doors started from one directory) each get a working directory of
// their own: yt-dlp names its fragment files after the output ("--Frag1"
// for "-o -"), so a shared directory lets them overwrite each other.
class ToolPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    oldYtdlp_ = ytdlpPath();
    oldFfmpeg_ = ffmpegPath();
    script_ = dir_.file("yt-dlp");
    // Says where it runs, leaves a fragment there, and lives on until killed.
    std::ofstream(script_) << "#!/bin/sh\npwd\necho part > ./--Frag1\nexec sleep 60\n";
    fs::permissions(script_, fs::perms::owner_all);
    // cat stands in for ffmpeg: it hands on what yt-dlp wrote.
    setToolPaths(script_, "cat");
  }
  void TearDown() override { setToolPaths(oldYtdlp_, oldFfmpeg_); }

  static std::string firstLine(ToolPair& pair) {
    std::string line;
    std::uint8_t c = 0;
    while (platform::readHandle(pair.ffmpegOut.get(), {&c, 1}).value_or(0) == 1 && c != '\n') line += char(c);
    return line;
  }

  testing::TempDir dir_;
  std::string script_, oldYtdlp_, oldFfmpeg_;
};

TEST_F(ToolPairTest, EachYtdlpRunsInItsOwnDirectoryWhichGoesWithIt) {
  std::size_t before = activeCmdCount();
  auto a = startToolPair({{"-o", "-"}, {}, true, true});
  auto b = startToolPair({{"-o", "-"}, {}, true, true});
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(activeCmdCount(), before + 4);

  std::string da = firstLine(*a), db = firstLine(*b);
  EXPECT_EQ(da, a->ytdlpDir);
  EXPECT_EQ(db, b->ytdlpDir);
  EXPECT_NE(da, db);
  for (const std::string& d : {da, db}) {
    EXPECT_EQ(platform::dirName(d), platform::tempDir());
    EXPECT_TRUE(platform::baseName(d).starts_with("vidlark-ytdlp-")) << d;
  }
  EXPECT_NE(fs::canonical(da), fs::current_path()) << "not the door's own directory";

  for (auto* pair : {&*a, &*b}) {
    std::string d = pair->ytdlpDir;
    // The fragment is there while yt-dlp runs ...
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(fs::path(d) / "--Frag1") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(fs::path(d) / "--Frag1"));
    // ... and the directory goes with it.
    finishToolPair(*pair, true, {});
    until = std::chrono::steady_clock::now() + 10s;
    while (fs::exists(d) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(d)) << d;
  }
  EXPECT_EQ(activeCmdCount(), before);
}

TEST_F(ToolPairTest, FailedStartLeavesNoDirectory) {
  // A temporary directory of this test's own: other tests make and remove
  // work directories in the shared one meanwhile.
  testing::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  const std::string oldTmp = old ? old : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  setToolPaths(dir_.file("no-such-yt-dlp"), "cat");
  auto p = startToolPair({{}, {}, true, true});
  if (old) setenv("TMPDIR", oldTmp.c_str(), 1);
  else unsetenv("TMPDIR");
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().message.starts_with("yt-dlp start: ")) << p.error().message;
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

}  // namespace
}  // namespace vidlark::proc
