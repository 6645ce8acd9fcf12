// The log file's POSIX properties: its mode, the refusal of a symbolic link,
// several processes appending across rotations, and another account holding
// the rotation lock.
#include "platform/log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "base/text.h"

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

// Child processes each append numbered lines while the log passes its size
// again and again. Afterwards: no line torn or interleaved, each file within
// the size (give or take a line per writer), and what survives of a writer's
// lines is an unbroken run ending at its last line: rotation only ever drops
// a writer's oldest lines. A writer that finished early may have none left.
TEST(LogTest, ProcessesAppendingAcrossRotations) {
  testing::TempDir dir;
  const std::string path = dir.file("vidlark.log");
  constexpr int kWriters = 4, kLines = 3000;
  constexpr std::int64_t kSize = 64 * 1024;
  std::vector<pid_t> kids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setRotateBytes(kSize);
      if (!open(path)) _exit(2);
      for (int i = 0; i < kLines; ++i) vlog("w%d %d %s", w, i, std::string(static_cast<std::size_t>(i % 50), 'x').c_str());
      close();
      _exit(0);
    }
    kids.push_back(pid);
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (pid_t pid : kids) {
    int status = -1;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "writer " << pid << " hung";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  const std::regex lineForm("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} node 0 pid \\d+ w(\\d) (\\d+) x*");
  std::map<int, std::vector<int>> seen;
  for (const std::string& f : {path + ".1", path}) {
    auto text = platform::readFile(f);
    ASSERT_TRUE(text) << f;
    EXPECT_LE(static_cast<std::int64_t>(text->size()), kSize + kWriters * 128) << f;
    ASSERT_TRUE(text->ends_with("\n"));
    for (auto l : split(std::string_view(*text).substr(0, text->size() - 1), '\n')) {
      std::smatch m;
      std::string s(l);
      ASSERT_TRUE(std::regex_match(s, m, lineForm)) << s;
      int n = std::stoi(m[2]);
      EXPECT_EQ(s.size() - s.find(" w") - 1, strf("w%s %d ", m[1].str().c_str(), n).size() + n % 50) << s;
      seen[std::stoi(m[1])].push_back(n);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(path + ".2"));
  EXPECT_FALSE(seen.empty());
  for (auto& [w, n] : seen) {
    std::sort(n.begin(), n.end());
    EXPECT_EQ(n.back(), kLines - 1) << w;
    for (std::size_t i = 1; i < n.size(); ++i) ASSERT_EQ(n[i], n[i - 1] + 1) << "writer " << w << " lost a line";
  }
}

// A process that holds a shared lock on the log's lock file (as any account
// that can read it may) until destroyed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& lockPath) {
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT, 0644);
      if (fd < 0 || flock(fd, LOCK_SH) != 0) _exit(2);
      char b = 'l';
      if (write(ready[1], &b, 1) != 1) _exit(3);
      (void)read(hold[0], &b, 1);  // until the parent closes its end
      _exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    holdFd_ = hold[1];
    char b = 0;
    locked_ = pid_ > 0 && read(ready[0], &b, 1) == 1 && b == 'l';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (holdFd_ >= 0) ::close(holdFd_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int holdFd_ = -1;
  bool locked_ = false;
};

// Another account holds the lock file's lock while the log runs past its
// size: no line waits for the lock, and the log is still rotated and stays
// within its size give or take a few lines.
TEST(LogTest, ALockHeldByAnotherProcessNeitherStallsNorStopsRotation) {
  testing::TempDir dir;
  const std::string path = dir.file("vidlark.log");
  constexpr std::int64_t kSize = 4096;
  constexpr int kLines = 300;
  setRotateBytes(kSize);
  ASSERT_TRUE(open(path));
  LockHolder holder(path + ".lock");
  ASSERT_TRUE(holder.locked());

  const std::string pad(80, 'p');
  auto slowest = std::chrono::steady_clock::duration::zero();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) {
    const auto before = std::chrono::steady_clock::now();
    vlog("n %d %s", i, pad.c_str());
    slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  close();
  setRotateBytes(0);
  std::cout << "[ lock held ] " << kLines << " lines in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, slowest "
            << std::chrono::duration_cast<std::chrono::microseconds>(slowest).count() << " us\n";
  // A writer that waited for the lock would take well over a minute here;
  // this bound holds on any machine that is not.
  EXPECT_LT(took, std::chrono::seconds(10));

  // Each file within the size and the few lines written while the lock was
  // tried; the newest lines, in order, up to the last.
  const std::regex lineForm("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} node 0 pid \\d+ n (\\d+) p+");
  std::vector<int> seen;
  for (const std::string& f : {path + ".1", path}) {
    auto text = platform::readFile(f);
    ASSERT_TRUE(text) << f << " missing: the log was not rotated";
    EXPECT_LE(static_cast<std::int64_t>(text->size()), kSize + 8 * 140) << f;
    for (auto l : split(std::string_view(*text).substr(0, text->size() - 1), '\n')) {
      std::smatch m;
      std::string s(l);
      ASSERT_TRUE(std::regex_match(s, m, lineForm)) << s;
      seen.push_back(std::stoi(m[1]));
    }
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), kLines - 1);
  EXPECT_GT(seen.size(), 40u) << "more than one file's worth";
  for (std::size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i], seen[i - 1] + 1) << "a line was lost";
}

}  // namespace
}  // namespace vidlark::log
