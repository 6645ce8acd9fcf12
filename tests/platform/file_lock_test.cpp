/*
 * Checks that an exclusive file lock shuts out other processes and other lock objects in the same
 * process, and that it ends on release, destruction or the holder's death. A helper process,
 * driven through pipes, plays the other side: it reports on its output whether it got the lock and
 * keeps it until its input closes. Tests read that report before they try the lock themselves,
 * since until then the child may not have reached it. Each test works on a lock file in its own
 * temporary directory.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/text.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "test_util.h"

namespace vidlark::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The lock holder program: one process that takes the lock on path and
// keeps it until its input is closed or it is killed.
class Holder {
 public:
  Holder(const std::string& path, std::chrono::milliseconds wait) {
    SpawnOptions o;
    // The child parses the wait as a plain count of milliseconds, so 200ms is passed as "200".
    o.argv = {VIDLARK_LOCK_HOLDER_BIN, path, std::to_string(wait.count())};
    o.stdinMode = StdinMode::pipe;
    o.stdoutMode = StdoutMode::pipe;
    auto p = Process::start(o);
    // A constructor cannot use gtest's ASSERT macros, which return from the function; gtest
    // reports the exception as a failure of the test.
    if (!p) throw std::runtime_error(p.error().message);
    proc_ = *p;
    in_ = proc_->takeStdin();
    out_ = std::make_unique<HandleReader>(proc_->takeStdout());
  }
  // Waiting after the kill makes sure the child is gone before the fixture removes the directory.
  ~Holder() {
    proc_->kill();
    proc_->wait();
  }

  /// The holder's first line: "locked", "busy" or "error ..." ("" if it ended first).
  std::string answer() {
    std::string line;
    std::uint8_t b[1];
    while (out_->read(b) && *b != '\n') line += static_cast<char>(*b);
    return line;
  }
  // End of input ends the child's read loop, so it exits with code 0; a child that was refused the
  // lock exits with 1.
  void letGo() { in_.close(); }
  Process& proc() { return *proc_; }

 private:
  std::shared_ptr<Process> proc_;
  Handle in_;
  std::unique_ptr<HandleReader> out_;
};

class FileLockTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string path = dir.file("streams.json.lock");
};
// The cases with a second process, which qemu-user cannot be trusted to start.
using FileLockProcessTest = FileLockTest;

TEST_F(FileLockProcessTest, AnotherProcessKeepsItForTheWholeWaitAndAWaiterGetsItWhenItLetsGo) {
  Holder holder(path, 0ms);
  ASSERT_EQ(holder.answer(), "locked");

  const auto start = Clock::now();
  auto refused = ExclusiveFileLock::acquire(path, 300ms);
  const auto waited = Clock::now() - start;
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().busy);
  EXPECT_TRUE(contains(refused.error().message, path)) << refused.error().message;
  EXPECT_GE(waited, 300ms);

  // A waiter already waiting when the holder lets go takes it then.
  std::optional<bool> taken;
  // The thread writes taken, so it may be read only after the join. The 60s is a ceiling that a
  // working lock never reaches.
  std::thread waiter([&] { taken = ExclusiveFileLock::acquire(path, 60s).has_value(); });
  holder.letGo();
  EXPECT_EQ(holder.proc().wait().code, 0);
  waiter.join();
  EXPECT_EQ(taken, true);
}

TEST_F(FileLockProcessTest, AKilledHolderKeepsNobodyOut) {
  Holder holder(path, 0ms);
  ASSERT_EQ(holder.answer(), "locked");
  // Shows that the child's lock really excludes this process; without it, the acquire after the
  // kill would prove nothing.
  ASSERT_FALSE(ExclusiveFileLock::acquire(path, 0ms));
  holder.proc().kill();
  holder.proc().wait();
  auto lock = ExclusiveFileLock::acquire(path, 60s);
  EXPECT_TRUE(lock) << lock.error().message;
}

TEST_F(FileLockProcessTest, AHolderHereKeepsAnotherProcessOutUntilReleased) {
  auto mine = ExclusiveFileLock::acquire(path, 0ms);
  ASSERT_TRUE(mine) << mine.error().message;
  {
    Holder other(path, 200ms);
    EXPECT_EQ(other.answer(), "busy");
  }
  mine->release();
  Holder other(path, 0ms);
  EXPECT_EQ(other.answer(), "locked");
}

TEST_F(FileLockTest, TwoLocksInOneProcessExcludeEachOther) {
  auto first = ExclusiveFileLock::acquire(path, 0ms);
  ASSERT_TRUE(first) << first.error().message;
  auto second = ExclusiveFileLock::acquire(path, 50ms);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().busy);

  // Moving the lock keeps it held; destroying the moved-to one lets go.
  std::optional<ExclusiveFileLock> moved(std::move(*first));
  // The moved-from object still exists here and until the test ends, so the third acquire also
  // shows that it no longer holds the lock.
  EXPECT_FALSE(ExclusiveFileLock::acquire(path, 0ms));
  moved.reset();
  auto third = ExclusiveFileLock::acquire(path, 0ms);
  EXPECT_TRUE(third) << third.error().message;
}

TEST_F(FileLockTest, PathsThatCannotBeALockFail) {
  struct Row {
    const char* name;
    std::function<std::string()> make;  // the lock file's path
  };
  const std::vector<Row> rows = {
      {"missing directory", [&] { return dir.file("no-such-dir/x.lock"); }},
      {"a directory",
       [&] {
         fs::create_directory(dir.file("d.lock"));
         return dir.file("d.lock");
       }},
#ifndef _WIN32
      {"a symbolic link",
       [&] {
         // The link's target exists, so the refusal cannot come from a missing file.
         dir.write("real", "");
         fs::create_symlink(dir.file("real"), dir.file("link.lock"));
         return dir.file("link.lock");
       }},
      {"a FIFO, which must not hold the open",
       [&] {
         EXPECT_EQ(::mkfifo(dir.file("fifo.lock").c_str(), 0600), 0);
         return dir.file("fifo.lock");
       }},
#endif
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string p = r.make();
    auto lock = ExclusiveFileLock::acquire(p, 10s);
    ASSERT_FALSE(lock);
    // Busy is kept for a lock held elsewhere; a path that can never be locked must report an error
    // instead.
    EXPECT_FALSE(lock.error().busy);
    EXPECT_TRUE(contains(lock.error().message, p)) << lock.error().message;
  }
}

TEST_F(FileLockTest, TheLockFileIsCreatedAndKept) {
  ASSERT_FALSE(fs::exists(path));
  {
    auto lock = ExclusiveFileLock::acquire(path, 0ms);
    ASSERT_TRUE(lock) << lock.error().message;
  }
  // The lock has gone out of scope by now, so this sees what a release leaves behind.
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

}  // namespace
}  // namespace vidlark::platform
