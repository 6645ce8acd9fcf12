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

TEST(LogTest, NewFileIsRwRR) {
  testing::TempDir dir;
  ASSERT_TRUE(open(dir.file("new.log")));
  close();
  auto perms = std::filesystem::status(dir.file("new.log")).permissions();
  using P = std::filesystem::perms;
  EXPECT_EQ(perms & P::all, P::owner_read | P::owner_write | P::group_read | P::others_read);
}

TEST(LogTest, RefusesASymbolicLinkAtItsName) {
  testing::TempDir dir;
  std::string victim = dir.write("victim", "precious\n");
  std::filesystem::create_symlink(victim, dir.file("vidlark.log"));
  EXPECT_FALSE(open(dir.file("vidlark.log")));
  vlog("must go nowhere");
  EXPECT_EQ(*platform::readFile(victim), "precious\n");
  EXPECT_FALSE(platform::openTruncate(dir.file("vidlark.log")));
  EXPECT_EQ(*platform::readFile(victim), "precious\n");
}

TEST(LogTest, StampFormat) {
  std::string s = stamp(1700000000123456LL);
  EXPECT_TRUE(std::regex_match(s, std::regex("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.123456 "))) << s;
}

}  // namespace
}  // namespace vidlark::log
