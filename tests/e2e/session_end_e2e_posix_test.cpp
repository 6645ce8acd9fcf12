// Two ways a session must end, or go on, that a caller meets at the prompt
// of the built door: the caller's output going away ends it even while the
// input stays open (at the prompt after a key, and during a playback by
// itself); a lone Esc typed at the prompt leaves the next key alone, however
// late it comes.
#include <gtest/gtest.h>

#include <poll.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/text.h"
#include "e2e/pty_session.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/process.h"
#include "test_util.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The door on pipes whose output side the test can close while it keeps the
// input open, as a BBS whose caller's side stopped reading.
class PipedDoor {
 public:
  explicit PipedDoor(const testing::TempDir& home) : home_(home) {
    platform::SpawnOptions o;
    o.argv = {VIDLARK_DOOR_BIN, "-L"};
    o.stdinMode = platform::StdinMode::pipe;
    o.stdoutMode = platform::StdoutMode::pipe;
    o.stderrMode = platform::StderrMode::capture;
    o.env = {"TMPDIR=" + home.path(), "HOME=" + home.path(), "VIDLARK_SKIP_PROBE=1",
             "VIDLARK_LIBRARY_PATH=" + home.file("streams.json")};
    auto p = platform::Process::start(o);
    if (!p) throw std::runtime_error(p.error().message);
    proc_ = *p;
    in_ = proc_->takeStdin();
    out_ = proc_->takeStdout();
    exit_ = std::async(std::launch::async, [p = proc_] { return p->wait(); });
  }
  ~PipedDoor() {
    proc_->kill();
    if (exit_.valid()) exit_.wait();
  }

  /// Reads the output until it holds needle; false after timeout or its end.
  bool readUntil(std::string_view needle, std::chrono::seconds timeout = 60s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (out_.valid() && seen_.find(needle) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd p{static_cast<int>(out_.get()), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
      std::uint8_t buf[4096];
      auto n = platform::readHandle(out_.get(), buf);
      if (!n) return false;
      seen_.append(reinterpret_cast<const char*>(buf), *n);
    }
    return seen_.find(needle) != std::string::npos;
  }
  void closeOutput() { out_.close(); }
  void type(std::string_view s) {
    (void)platform::writeHandle(in_.get(), {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  }
  /// The exit status once the door has ended within timeout.
  std::optional<platform::ExitStatus> exited(std::chrono::seconds timeout) {
    if (exit_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return exit_.get();
  }
  std::string log() const { return platform::readFile(home_.file("vidlark.log")).value_or(""); }

 private:
  const testing::TempDir& home_;
  std::shared_ptr<platform::Process> proc_;
  platform::Handle in_, out_;
  std::future<platform::ExitStatus> exit_;
  std::string seen_;
};

class OutputGoneEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.file(".local/bin"));
    auto made = platform::runToEnd({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=320x240:rate=25", "-t", "30", "-c:v", "libx264", "-pix_fmt",
                                    "yuv420p", "-f", "mpegts", home_.file("clip.ts")});
    ASSERT_TRUE(made && made->status.success());
    home_.write("streams.json", R"([{"title": "Saved clip", "url": "https://example.org/saved"}])");
    std::ofstream(home_.file(".local/bin/yt-dlp")) << "#!/bin/sh\ncase \" $* \" in\n"
                                                   << "  *' --version '*) echo 2099.01.01 ;;\n"
                                                   << "  *' -o '*) exec cat '" << home_.file("clip.ts") << "' ;;\n"
                                                   << "esac\n";
    fs::permissions(home_.file(".local/bin/yt-dlp"), fs::perms::owner_all);
  }
  testing::TempDir home_;
};

TEST_F(OutputGoneEndToEnd, AtThePromptTheNextWriteEndsTheSession) {
  PipedDoor door(home_);
  ASSERT_TRUE(door.readUntil("SEARCH / URL")) << door.log();
  door.closeOutput();
  door.type("x");  // its echo is the first write that fails
  auto st = door.exited(60s);
  ASSERT_TRUE(st) << "the door waits on with nobody to write to\n" << door.log();
  EXPECT_EQ(st->code, 0);
  EXPECT_NE(door.log().find("connection: a write to the caller failed ("), std::string::npos) << door.log();
}

TEST_F(OutputGoneEndToEnd, DuringAPlaybackTheSessionEndsWithoutAKey) {
  PipedDoor door(home_);
  ASSERT_TRUE(door.readUntil("SEARCH / URL")) << door.log();
  door.type("\033[B");
  ASSERT_TRUE(door.readUntil("\033P0;0;8q")) << door.log();
  door.closeOutput();
  auto st = door.exited(60s);
  ASSERT_TRUE(st) << "the door waits on with nobody to write to\n" << door.log();
  EXPECT_EQ(st->code, 0);
  std::string log = door.log();
  EXPECT_NE(log.find("connection: a write to the caller failed ("), std::string::npos) << log;
}

// Esc at the prompt, then much later "q" and Enter: the door quits.
TEST(LoneEscEndToEnd, TheKeyAfterALoneEscAtThePromptIsTyped) {
  testing::PtySession door({"-L"}, {"VIDLARK_SKIP_PROBE=1"});
  ASSERT_TRUE(door.waitFor("SEARCH / URL", 60s)) << door.log();
  door.write("\033");
  ASSERT_TRUE(door.waitForLog("readLine: byte=0x1b"));
  std::this_thread::sleep_for(1s);  // the caller's next key comes late
  door.write("q\r");
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st) << "the q went with the Esc\n" << door.log();
  EXPECT_EQ(st->code, 0);
}

}  // namespace
}  // namespace vidlark
