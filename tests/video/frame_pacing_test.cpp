#include <gtest/gtest.h>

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

TEST(PacerTest, KeepsScheduleAndRestartsAfterThreeIntervalsBehind) {
  auto t0 = Pacer::Clock::time_point{};
  Pacer p(5, t0);  // 200 ms
  EXPECT_EQ(p.interval(), 200ms);
  // Shown at once: no wait, next due at 200 ms.
  EXPECT_EQ(p.advance(t0), 0ms);
  // Shown early: wait for the rest.
  EXPECT_EQ(p.advance(t0 + 50ms), 150ms);
  EXPECT_EQ(p.nextDue(), t0 + 400ms);
  // 500 ms late is within three intervals of the new due time: no restart,
  // so the following frames catch up.
  EXPECT_EQ(p.advance(t0 + 1100ms), 0ms);
  EXPECT_EQ(p.nextDue(), t0 + 600ms);
  // Far behind: the schedule restarts from now.
  EXPECT_EQ(p.advance(t0 + 2000ms), 0ms);
  EXPECT_EQ(p.nextDue(), t0 + 2200ms);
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
