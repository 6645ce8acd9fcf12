#include "platform/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/file.h"
#include "test_util.h"

namespace vidlark::log {
namespace {

TEST(LogTest, LinesAreStampedAppendedAndNeverTruncated) {
  testing::TempDir dir;
  std::string p = dir.write("vidlark.log", "older line\n");
  ASSERT_TRUE(open(p));
  vlog("door start pid=%d", 42);
  line("second");
  close();
  vlog("dropped after close");
  auto text = platform::readFile(p);
  ASSERT_TRUE(text);
  std::regex want(
      "older line\n"
      "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} door start pid=42\n"
      "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} second\n");
  EXPECT_TRUE(std::regex_match(*text, want)) << *text;
}

TEST(LogTest, StampFormat) {
  std::string s = stamp(1700000000123456LL);
  EXPECT_TRUE(std::regex_match(s, std::regex("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.123456 "))) << s;
}

}  // namespace
}  // namespace vidlark::log
