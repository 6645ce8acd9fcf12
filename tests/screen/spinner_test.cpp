#include "screen/spinner.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "term/conn_input.h"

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

// spinWhile over a connection the work itself types on: the keys arrive
// while the work runs, so a key that cancels raises the work's stop.
class SpinWhileTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::ScriptedReader> conn = std::make_shared<testing::ScriptedReader>();
  term::ConnInput in{conn};
  testing::CaptureWriter out;

  // The next bytes the input holds, without waiting for more.
  std::string held() {
    std::string s;
    while (in.buffered() > 0) s += static_cast<char>(*in.readByte());
    return s;
  }
};

TEST_F(SpinWhileTest, CancelKeysStopTheWork) {
  struct Row {
    const char* keys;
    const char* name;
    std::string after;  // what stays for the next reader
  };
  for (const Row& r : {Row{"q", "Q", ""}, Row{"Q", "Q", ""}, Row{"\x03", "Ctrl-C", ""}, Row{"\x1b", "Esc", ""},
                       Row{"\x1bx", "Esc", "x"}, Row{"ab\x1b[Aq", "Q", ""}}) {
    SCOPED_TRACE(quote(r.keys));
    testing::LogCapture logs;
    bool stopped = false;
    auto end = spinWhile(out, in, 24, 20, "searching YouTube...", [&](const term::StopToken& stop) {
      conn->push(r.keys);
      // Ends at the stop; the limit only keeps a broken build from hanging.
      auto until = std::chrono::steady_clock::now() + 30s;
      while (!stop.raised() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
      stopped = stop.raised();
    });
    EXPECT_EQ(end, SpinEnd::cancelled);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(logs.has(std::string("spinner: cancelled by the caller's ") + r.name));
    EXPECT_TRUE(out.text().ends_with("\033[24;20H\033[K"));
    EXPECT_EQ(held(), r.after);
    out.clear();
  }
}

TEST_F(SpinWhileTest, OtherKeysGoBackInOrderWhenTheWorkEnds) {
  // An arrow, a mouse report, Enter, digits: none of them cancels. The work
  // gives them a second to do so, then returns by itself.
  const std::string keys = "1\x1b[A\x1b[<0;69;8M\r2";
  bool stopped = true;
  auto end = spinWhile(out, in, 24, 20, "resolving...", [&](const term::StopToken& stop) {
    conn->push(keys);
    auto until = std::chrono::steady_clock::now() + 1s;
    while (!stop.raised() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    stopped = stop.raised();
  });
  EXPECT_EQ(end, SpinEnd::done);
  EXPECT_FALSE(stopped);
  std::string back;
  for (std::size_t i = 0; i < keys.size(); ++i) back += static_cast<char>(*in.readByte());
  EXPECT_EQ(quote(back), quote(keys));
  EXPECT_TRUE(out.text().ends_with("\033[24;20H\033[K"));
}

TEST_F(SpinWhileTest, TheEndOfInputStopsTheWork) {
  bool stopped = false;
  auto end = spinWhile(out, in, 24, 20, "searching YouTube...", [&](const term::StopToken& stop) {
    conn->push("ab");
    conn->close();
    auto until = std::chrono::steady_clock::now() + 30s;
    while (!stop.raised() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    stopped = stop.raised();
  });
  EXPECT_EQ(end, SpinEnd::hungUp);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(in.readByte()) << "the input stays at its end";
}

TEST_F(SpinWhileTest, WorkThatEndsAtOnceLeavesTheInputAlone) {
  auto end = spinWhile(out, in, 24, 20, "resolving...", [](const term::StopToken&) {});
  EXPECT_EQ(end, SpinEnd::done);
  conn->push("z");
  EXPECT_EQ(*in.readByte(), 'z');
  EXPECT_TRUE(out.text().ends_with("\033[24;20H\033[K"));
}

}  // namespace
}  // namespace vidlark::screen
