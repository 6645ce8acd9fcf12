// The log file's POSIX properties: its mode and the refusal of a symbolic link.
#include "platform/log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "test_util.h"

namespace vidlark::log {
namespace {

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

}  // namespace
}  // namespace vidlark::log
