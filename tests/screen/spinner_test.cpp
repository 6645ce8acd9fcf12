/*
 * Tests the spinner's exact bytes: frames drawn at a fixed position until a stop signal is raised,
 * then one erase of that spot. The function is run directly and on a second thread, and the task
 * wrapper is tested for waiting until the erase is out.
 */
#include "screen/spinner.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/text.h"
#include "test_util.h"

namespace vidlark::screen {
namespace {

using namespace std::chrono_literals;

std::string frame(const char* glyph, const std::string& label) {
  return std::string("\033[24;20H\033[93m") + glyph + " \033[90m" + label + "\033[0m";
}

TEST(SpinnerTest, AlreadyDoneDrawsNoFrameOnlyErases) {
  testing::CaptureWriter out;
  term::StopSignal done;
  done.raise();
  spinner(out, 24, 20, "resolving...", done);
  EXPECT_EQ(out.text(), "\033[24;20H\033[K");
}

TEST(SpinnerTest, CyclesTheShadesThenErases) {
  testing::CaptureWriter out;
  term::StopSignal done;
  std::thread t([&] { spinner(out, 24, 20, "searching YouTube...", done); });
  // Eight frames take about 800 ms; wait for them by watching the output.
  const std::string label = "searching YouTube...";
  // Each frame holds one H, in its cursor sequence, so nine pieces mean eight frames begun. The
  // 200 turns of 20 ms limit the wait to about 4 s if frames fail to come.
  for (int i = 0; i < 200 && split(out.text(), 'H').size() < 9; ++i) std::this_thread::sleep_for(20ms);
  done.raise();
  t.join();
  std::string got = out.text();
  const char* cycle[] = {"\260", "\261", "\262", "\333", "\262", "\261"};
  std::string want;
  std::size_t pos = 0;
  int n = 0;
  for (;; ++n) {
    std::string f = frame(cycle[n % 6], label);
    if (got.compare(pos, f.size(), f) != 0) break;
    pos += f.size();
  }
  EXPECT_GE(n, 7) << "frames in order, the cycle wrapping after six";
  EXPECT_EQ(got.substr(pos), "\033[24;20H\033[K");
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(out.text(), got) << "nothing after the erase";
}

TEST(SpinnerTaskTest, StopWaitsForTheEraseAndIsIdempotent) {
  testing::CaptureWriter out;
  {
    SpinnerTask task(out, 24, 20, "resolving...");
    std::this_thread::sleep_for(30ms);
    task.stop();
    EXPECT_TRUE(out.text().ends_with("\033[24;20H\033[K"));
    task.stop();
  }
  std::string got = out.text();
  // The sequence is three bytes long, so a first match at size - 3 is also the last.
  EXPECT_EQ(got.find("\033[K"), got.size() - 3) << "erased once, at the end";
}

}  // namespace
}  // namespace vidlark::screen
