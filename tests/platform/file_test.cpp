// The bounded whole-file read: sizes around the limit, files that are not
// regular files (which must be refused without blocking), and a file that
// grows past its reported size.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/text.h"
#include "test_util.h"

namespace vidlark::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ReadFileTest, SizesAroundTheLimit) {
  struct Row {
    const char* name;
    std::size_t size;
    std::size_t limit;
    bool ok;
  };
  const Row rows[] = {
      {"empty", 0, 16, true},
      {"below", 15, 16, true},
      {"exactly at the limit", 16, 16, true},
      {"one byte over", 17, 16, false},
      {"far over", 200000, 16, false},
      {"larger than one read", 200000, 200000, true},
      {"a zero limit refuses any content", 1, 0, false},
  };
  TempDir dir;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string content;
    for (std::size_t i = 0; i < r.size; ++i) content += static_cast<char>('a' + i % 26);
    std::string path = dir.write("f.txt", content);
    auto got = readFile(path, r.limit);
    ASSERT_EQ(got.has_value(), r.ok) << (got ? "" : got.error().message);
    if (r.ok) {
      EXPECT_EQ(*got, content);
    } else {
      // The message names the file and the limit, so the log says what to fix.
      EXPECT_NE(got.error().message.find(path), std::string::npos) << got.error().message;
      EXPECT_NE(got.error().message.find(strf("limit of %zu", r.limit)), std::string::npos) << got.error().message;
    }
  }
}

TEST(ReadFileTest, MissingFileAndDirectory) {
  TempDir dir;
  auto missing = readFile(dir.file("missing.txt"), 100);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing.txt"), std::string::npos);

  auto d = readFile(dir.path(), 100);
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().message.find("not a regular file (a directory)"), std::string::npos) << d.error().message;
  EXPECT_NE(d.error().message.find(dir.path()), std::string::npos);
}

TEST(ReadFileTest, IsRegularFile) {
  TempDir dir;
  EXPECT_TRUE(isRegularFile(dir.write("f", "x")));
  EXPECT_TRUE(isRegularFile(dir.write("empty", "")));
  EXPECT_FALSE(isRegularFile(dir.path()));
  EXPECT_FALSE(isRegularFile(dir.file("missing")));
  EXPECT_FALSE(isRegularFile(""));
}

#ifndef _WIN32

// Runs readFile on another thread; a read that blocks (a FIFO without a
// writer) fails the test after the wait instead of hanging the suite.
Result<std::string> readWithin(const std::string& path, std::size_t limit, std::chrono::seconds wait) {
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto got = done->get_future();
  std::thread([done, path, limit] { done->set_value(readFile(path, limit)); }).detach();
  if (got.wait_for(wait) != std::future_status::ready) return fail("readFile still blocked");
  return got.get();
}

TEST(ReadFilePosixTest, NonRegularFilesAreRefusedWithoutBlocking) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string linkToZero = dir.file("zero-link");
  fs::create_symlink("/dev/zero", linkToZero);
  struct Row {
    std::string path;
    const char* kind;
  };
  const Row rows[] = {
      {fifo, "a FIFO"},
      {"/dev/zero", "a character device"},
      {"/dev/null", "a character device"},
      {linkToZero, "a character device"},
      {dir.path(), "a directory"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_FALSE(isRegularFile(r.path));
    auto got = readWithin(r.path, kReadFileLimit, std::chrono::seconds(30));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, strf("read %s: not a regular file (%s)", r.path.c_str(), r.kind));
  }
  // Whatever happened above, nothing may stay blocked on the FIFO.
  int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (w >= 0) ::close(w);
}

TEST(ReadFilePosixTest, FileWithMoreThanItsReportedSizeStopsAtTheLimit) {
  // /proc files report a size of 0 and hold more: the read itself must stop.
  auto all = readFile("/proc/self/status", kReadFileLimit);
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_GT(all->size(), 100u);
  auto cut = readFile("/proc/self/status", 100);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message, "read /proc/self/status: grew past the limit of 100 bytes");
}

TEST(ReadFilePosixTest, SymbolicLinkToAFileIsFollowed) {
  TempDir dir;
  std::string target = dir.write("target", "content");
  fs::create_symlink(target, dir.file("link"));
  EXPECT_TRUE(isRegularFile(dir.file("link")));
  EXPECT_EQ(readFile(dir.file("link"), 100).value_or("<error>"), "content");
}

#endif

}  // namespace
}  // namespace vidlark::platform
