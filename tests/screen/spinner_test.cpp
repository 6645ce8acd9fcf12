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
  std::stop_source done;
  done.request_stop();
  std::latch finished(1);
  spinner(out, 24, 20, "resolving...", done.get_token(), finished);
  EXPECT_TRUE(finished.try_wait());
  EXPECT_EQ(out.text(), "\033[24;20H\033[K");
}

TEST(SpinnerTest, CyclesTheShadesThenErasesAndCountsDone) {
  testing::CaptureWriter out;
  std::stop_source done;
  std::latch finished(1);
  std::jthread t([&] { spinner(out, 24, 20, "searching YouTube...", done.get_token(), finished); });
  // Eight frames take about 800 ms; wait for them by watching the output.
  const std::string label = "searching YouTube...";
  for (int i = 0; i < 200 && split(out.text(), 'H').size() < 9; ++i) std::this_thread::sleep_for(20ms);
  done.request_stop();
  finished.wait();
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
  EXPECT_EQ(got.find("\033[K"), got.size() - 3) << "erased once, at the end";
}

}  // namespace
}  // namespace vidlark::screen
