// ./dev demo's script through a pty: it makes the test card, serves it on
// 127.0.0.1, and the door plays it from the private library with the real
// yt-dlp and ffmpeg; when the door ends, the server and the files are gone.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "e2e/process_table.h"
#include "pty_session.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(DemoEndToEnd, PlaysTheTestCardOfflineAndLeavesNothingBehind) {
  // No sixel terminal answers on this pty; the door is told to assume one.
  testing::PtySession demo({VIDLARK_DOOR_BIN}, {"VIDLARK_SKIP_PROBE=1", "DISPLAY="}, VIDLARK_DEMO_SCRIPT);
  auto served = demo.waitFor("demo: serving the clip at http://127.0.0.1:", 120s);
  ASSERT_TRUE(served) << demo.output(0) << demo.stderrText();
  const std::string_view intro = "test card with a 440 Hz tone in ";
  auto dirAt = demo.output(0).find(intro);
  ASSERT_NE(dirAt, std::string::npos);
  std::string rest = demo.output(dirAt + intro.size());
  const std::string work = rest.substr(0, rest.find_first_of("\r\n"));
  ASSERT_TRUE(std::filesystem::is_directory(work)) << work;

  ASSERT_TRUE(demo.waitFor("SEARCH / URL", 60s)) << demo.log();
  std::size_t from = demo.output().size();
  demo.write("l\r");
  ASSERT_TRUE(demo.waitFor("Test card (local demo clip)", 60s, from)) << demo.log();
  from = demo.output().size();
  demo.write("1");
  // Frames keep coming: the third sixel image.
  auto first = demo.waitFor("\033P", 120s, from);
  ASSERT_TRUE(first) << demo.log();
  auto second = demo.waitFor("\033P", 60s, *first + 1);
  ASSERT_TRUE(second) << demo.log();
  ASSERT_TRUE(demo.waitFor("\033P", 60s, *second + 1)) << demo.log();
  EXPECT_NE(demo.log().find("http://127.0.0.1:"), std::string::npos);

  from = demo.output().size();
  demo.write("q");
  ASSERT_TRUE(demo.waitFor("NO SIGNAL", 60s, from)) << demo.log();
  EXPECT_GE(count(demo.output(0), "\033P"), 3u);
  demo.write("q\r");
  auto st = demo.waitExit(60s);
  ASSERT_TRUE(st) << demo.log();
  EXPECT_EQ(st->code, 0);
  EXPECT_FALSE(std::filesystem::exists(work)) << work;
  // The media server named that directory on its command line.
  for (const auto& child : testing::childrenOf(1)) EXPECT_EQ(child.cmdline.find(work), std::string::npos) << child.cmdline;
  EXPECT_TRUE(testing::descendantsOf(demo.pid()).empty());
}

}  // namespace
}  // namespace vidlark
