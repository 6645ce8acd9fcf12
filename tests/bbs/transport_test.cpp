/*
 * Checks how SealableWriter ends a connection's output: writeLast sends one final piece, after
 * which further writes fail. GateWriter stands in for the connection and can hold a write open, so
 * a test can place writeLast in the middle of another thread's write.
 */
#include "bbs/transport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

namespace vidlark::bbs {
namespace {

using namespace std::chrono_literals;

// Records what reaches the connection; a write of "block" waits until released.
class GateWriter : public Writer {
 public:
  Result<std::size_t> write(std::span<const std::uint8_t> data) override {
    std::string s(data.begin(), data.end());
    std::unique_lock lock(mu_);
    if (s == "block") {
      blocked_ = true;
      cv_.notify_all();
      // Waiting gives up the mutex, so release() and got() can run meanwhile. The bytes are
      // recorded only after the wait, when the write completes.
      cv_.wait(lock, [this] { return released_; });
    }
    got_ += s;
    return data.size();
  }
  void waitBlocked() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return blocked_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::string got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool blocked_ = false, released_ = false;
  std::string got_;
};

class SealableWriterTest : public ::testing::Test {
 protected:
  // Runs even when a test stops early; destroying a std::thread that is still joinable would
  // terminate the program.
  void TearDown() override {
    if (drawer_.joinable()) {
      conn->release();
      drawer_.join();
    }
  }
  // Another thread's write that stays in progress until conn->release().
  void startStalledWrite() {
    drawer_ = std::thread([this] { put(w, "block"); });
    // Without this the test could call writeLast before the other thread has begun writing.
    conn->waitBlocked();
  }
  void endStalledWrite() {
    conn->release();
    drawer_.join();
  }

  std::shared_ptr<GateWriter> conn = std::make_shared<GateWriter>();
  SealableWriter w{conn};

 private:
  std::thread drawer_;
};

TEST_F(SealableWriterTest, LastWriteIsTheLastTheConnectionSees) {
  put(w, "tv");
  EXPECT_TRUE(w.writeLast("restore", 1s));
  auto late = w.write({reinterpret_cast<const std::uint8_t*>("prompt"), 6});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "output closed");
  EXPECT_FALSE(w.writeLast("again", 1s));
  EXPECT_EQ(conn->got(), "tvrestore");
}

TEST_F(SealableWriterTest, LastWriteWaitsForTheWriteInProgress) {
  startStalledWrite();
  auto last = std::async(std::launch::async, [&] { return w.writeLast("restore", 30s); });
  // The restore must not overtake the frame being written.
  EXPECT_EQ(last.wait_for(100ms), std::future_status::timeout);
  endStalledWrite();
  EXPECT_TRUE(last.get());
  EXPECT_EQ(conn->got(), "blockrestore");
}

// writeLast gives up after 50 ms, yet the output is sealed: neither "restore" nor the later
// "prompt" arrives once the stalled write finishes.
TEST_F(SealableWriterTest, StalledWriteDoesNotHoldUpTheEnding) {
  startStalledWrite();
  EXPECT_FALSE(w.writeLast("restore", 50ms));
  endStalledWrite();
  put(w, "prompt");
  EXPECT_EQ(conn->got(), "block");
}

}  // namespace
}  // namespace vidlark::bbs
