/*
 * Runs small real commands (sh, cat, tr, ls) and checks what comes back from them: piped output,
 * captured error text, exit status or signal, and the effect of kill and suspend. Many tests share
 * one path: start() spawns the child or returns null, readAll drains its stdout to the end, and
 * wait gives the status. Who still holds a pipe end matters throughout, because a reader sees the
 * end only once the last writer is gone. Two tests look into /proc, so they need Linux.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "platform/handle.h"
#include "platform/stderr_capture.h"
#include "test_util.h"

namespace vidlark::platform {
namespace {

using namespace std::chrono_literals;

// Takes over the handle and reads until a read yields no value, so a read error looks the same as
// the end and shows up as short output. On a pipe it blocks until every process holding the write
// end has closed it.
std::string readAll(Handle h) {
  HandleReader r(std::move(h));
  std::string out;
  std::uint8_t buf[4096];
  for (;;) {
    auto n = r.read(buf);
    if (!n) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

// EXPECT is used because ASSERT cannot return from a function with a result. A failed start
// therefore comes back as null, and callers must ASSERT the pointer before using it.
std::shared_ptr<Process> start(std::vector<std::string> argv, StdoutMode out = StdoutMode::pipe,
                               StderrMode err = StderrMode::capture) {
  SpawnOptions o;
  o.argv = std::move(argv);
  o.stdoutMode = out;
  o.stderrMode = err;
  auto p = Process::start(o);
  EXPECT_TRUE(p) << (p ? "" : p.error().message);
  return p ? *p : nullptr;
}

TEST(ProcessTest, OneChildsOutputFeedsAnothersInput) {
  auto pipe = makePipe();
  ASSERT_TRUE(pipe);
  SpawnOptions a;
  a.argv = {"sh", "-c", "printf 'hello pipes'"};
  a.stdoutMode = StdoutMode::handle;
  // get() only lends the handle: pipe remains the owner, so it has to outlive both starts and is
  // closed by hand below.
  a.stdoutHandle = pipe->write.get();
  auto pa = Process::start(a);
  ASSERT_TRUE(pa);
  SpawnOptions b;
  b.argv = {"tr", "a-z", "A-Z"};
  b.stdinMode = StdinMode::handle;
  b.stdinHandle = pipe->read.get();
  auto pb = Process::start(b);
  ASSERT_TRUE(pb);
  // Our copies must go, or tr never sees the end of its input.
  pipe->read.close();
  pipe->write.close();
  EXPECT_EQ(readAll((*pb)->takeStdout()), "HELLO PIPES");
  EXPECT_TRUE((*pa)->wait().success());
  EXPECT_TRUE((*pb)->wait().success());
}

TEST(ProcessTest, StdinPipe) {
  SpawnOptions o;
  o.argv = {"cat"};
  o.stdinMode = StdinMode::pipe;
  auto p = Process::start(o);
  ASSERT_TRUE(p);
  {
    // The block ends the life of this writing end. cat runs until its input ends, so with the end
    // still open readAll below would never return.
    Handle in = (*p)->takeStdin();
    std::string msg = "typed\n";
    ASSERT_TRUE(writeHandle(in.get(), {reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size()}));
  }
  EXPECT_EQ(readAll((*p)->takeStdout()), "typed\n");
  EXPECT_EQ((*p)->wait().code, 0);
}

// The shell execs sleep, so the child stays alive after its message and the kill hits that same
// pid. The text arrives asynchronously, hence the polling with a 10 s limit.
TEST(ProcessTest, StderrIsReadableWhileTheChildRuns) {
  auto p = start({"sh", "-c", "echo 'ERROR: unavailable' >&2; exec sleep 30"}, StdoutMode::null);
  ASSERT_TRUE(p);
  auto until = std::chrono::steady_clock::now() + 10s;
  while (p->stderrText().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(p->stderrText(), "ERROR: unavailable\n");
  EXPECT_FALSE(p->reaped());
  p->kill();
  ExitStatus st = p->wait();
  EXPECT_EQ(st.signal, 9);
  EXPECT_EQ(st.describe(), "signal: killed");
  EXPECT_EQ(p->stderrText(), "ERROR: unavailable\n");
}

TEST(ProcessTest, KillReachesGrandchildrenSoThePipeEnds) {
  // The background sleep holds stdout too; only a group kill closes the pipe.
  auto p = start({"sh", "-c", "sleep 60 & sleep 60; echo never"});
  ASSERT_TRUE(p);
  Handle out = p->takeStdout();
  // Gives the shell time to start its background sleep, so that there is a grandchild to kill.
  std::this_thread::sleep_for(100ms);
  p->kill();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(readAll(std::move(out)), "");
  // If a sleep survived the kill, the read would last close to 60 s; 20 s tells the two outcomes
  // apart even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
  p->wait();
}

// The scheduling state letter of a live process (R, S, T, ...).
char stateOf(int pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return '?';
  char buf[512] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string s(buf, n);
  // The line reads "pid (name) state ...", and the name may itself hold spaces or brackets, so the
  // last ')' is the anchor. In "42 (sh) S 1" it is at index 6 and the letter at 8. A process that
  // is gone gives '?'.
  auto close = s.rfind(')');
  return close == std::string::npos || close + 2 >= s.size() ? '?' : s[close + 2];
}

// Polls because a signal takes effect some time after it is sent. With stopped false, any letter
// but T passes, and so does the '?' of a vanished process.
bool waitState(int pid, bool stopped) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if ((stateOf(pid) == 'T') == stopped) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(ProcessTest, SuspendHoldsTheChildUntilResumeAndKillStillWorks) {
  // A writer of its own output as fast as the pipe takes it.
  auto p = start({"sh", "-c", "while :; do echo tick; done"});
  ASSERT_TRUE(p);
  testing::OutputCounter out(p->takeStdout());
  ASSERT_TRUE(out.grows());
  ASSERT_TRUE(p->suspend());
  ASSERT_TRUE(waitState(p->pid(), true)) << "the kernel shows it stopped";
  ASSERT_TRUE(p->resume());
  EXPECT_TRUE(waitState(p->pid(), false));
  EXPECT_TRUE(out.grows());
  // Suspended again, it still dies at a kill, and both calls are harmless
  // once it is reaped.
  ASSERT_TRUE(p->suspend());
  ASSERT_TRUE(waitState(p->pid(), true));
  // SIGKILL ends a stopped process too, so no resume is needed first.
  p->kill();
  EXPECT_EQ(p->wait().signal, SIGKILL);
  EXPECT_TRUE(p->suspend());
  EXPECT_TRUE(p->resume());
}

// The kernel hands a child's status to one successful wait only, so four concurrent callers get it
// only if Process shares it. Each thread writes its own element, which needs no lock, and -99
// exposes a thread that stored nothing.
TEST(ProcessTest, ManyWaitersAllGetTheStatusAndKillAfterReapIsHarmless) {
  auto p = start({"sh", "-c", "exit 3"}, StdoutMode::null);
  ASSERT_TRUE(p);
  std::vector<std::thread> ts;
  std::vector<int> codes(4, -99);
  for (int i = 0; i < 4; ++i) ts.emplace_back([&, i] { codes[i] = p->wait().code; });
  for (auto& t : ts) t.join();
  for (int c : codes) EXPECT_EQ(c, 3);
  EXPECT_TRUE(p->reaped());
  // By now the pid may belong to some other process; the recorded status has to stay as it was.
  p->kill();
  EXPECT_EQ(p->wait().describe(), "exit status 3");
}

TEST(ProcessTest, ChildInheritsOnlyItsThreeStandardStreams) {
  // An inheritable descriptor of our own and close-on-exec pipes both exist now.
  std::FILE* leaky = std::fopen("/dev/null", "r");
  ASSERT_NE(leaky, nullptr);
  auto pipe = makePipe();
  ASSERT_TRUE(pipe);
  auto p = start({"ls", "-l", "/proc/self/fd"});
  ASSERT_TRUE(p);
  std::string listing = readAll(p->takeStdout());
  p->wait();
  std::fclose(leaky);
  // ls itself holds one descriptor: the directory it is listing.
  std::istringstream lines(listing);
  std::string line;
  std::vector<std::string> fds;
  while (std::getline(lines, line)) {
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    // For a row ending in "3 -> /dev/null" the search starts just before the arrow's own space,
    // finds the space ahead of the 3 and cuts out "3". Rows without an arrow, such as the total,
    // were skipped above.
    auto start = line.rfind(' ', arrow - 1) + 1;
    std::string fd = line.substr(start, arrow - start);
    std::string target = line.substr(arrow + 4);
    if (fd == "0" || fd == "1" || fd == "2") {
      fds.push_back(fd);
    } else {
      EXPECT_TRUE(target.starts_with("/proc/") && target.ends_with("/fd")) << "leaked: " << line;
    }
  }
  // ls sorts by name, so the order is fixed; the comparison also fails if one of the three is
  // missing.
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
}

// A program that cannot be run is an error from start itself, not a process that later exits with
// a status. An empty argv is refused as well.
TEST(ProcessTest, StartFailureNamesTheProgram) {
  SpawnOptions o;
  o.argv = {"/nonexistent/yt-dlp", "--version"};
  auto p = Process::start(o);
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().message.find("/nonexistent/yt-dlp"), std::string::npos) << p.error().message;
  o.argv = {};
  EXPECT_FALSE(Process::start(o));
}

TEST(ProcessTest, RunToEndCollectsBothStreams) {
  // A non-zero exit still gives a result, with the code inside its status; only the failed start
  // at the end gives none.
  auto r = runToEnd({"sh", "-c", "echo out; echo err >&2; exit 2"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->status.code, 2);
  EXPECT_FALSE(runToEnd({"/nonexistent/tool"}));
}

TEST(ProcessTest, RunToEndKeepsTheFirstBytesAndDrainsTheRest) {
  // A child that writes far more than is kept still runs to its end: the
  // rest is read, not left to block it or end it with SIGPIPE.
  auto r = runToEnd({"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' x; echo done >&2"}, 1000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, std::string(1000, 'x'));
  EXPECT_TRUE(r->outCut);
  EXPECT_EQ(r->status.code, 0);
  EXPECT_EQ(r->err, "done\n");
  // Output of exactly the limit, 5 bytes of 5, does not count as cut.
  auto small = runToEnd({"sh", "-c", "printf 12345"}, 5);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->out, "12345");
  EXPECT_FALSE(small->outCut);
}

TEST(ProcessTest, ErrorCaptureKeepsTheLastLinesOfAFlood) {
  // 2 MB on the error stream, then the line that says why.
  auto p = start({"sh", "-c", "head -c 2000000 /dev/zero | tr '\\0' 'e' >&2; echo >&2; echo 'ERROR: the reason' >&2"},
                 StdoutMode::null);
  ASSERT_TRUE(p);
  // The text is read straight after wait with no polling, so the capture must be complete by the
  // time wait returns.
  EXPECT_EQ(p->wait().code, 0);
  // The flood's one line is longer than what is kept: only whole lines after it remain.
  std::string err = p->stderrText();
  EXPECT_EQ(err, "ERROR: the reason\n") << quote(err.substr(0, 80));
}

// Once over the bound, the front is dropped up to the next line break, unless there is none or it
// is the last byte; then only the excess goes. In each row the length of want plus dropped equals
// the bytes appended.
TEST(CaptureTest, KeepsTheTailFromALineStart) {
  constexpr std::size_t K = Capture::kKeep;
  struct Row {
    const char* name;
    std::vector<std::string> chunks;
    std::string want;
    std::uint64_t dropped;
  };
  const std::string full(K, 'a');
  // In the "next line" row the first chunk is exactly K bytes and the second adds 6. Cutting 6
  // lands among the a's, so the rest of that line goes too: K - 4 letters and the break, K - 3 in
  // all.
  const std::vector<Row> rows = {
      {"under the bound", {"one\n", "two\n"}, "one\ntwo\n", 0},
      {"exactly the bound in one piece", {full}, full, 0},
      {"one byte over, no line break", {full, "b"}, full.substr(1) + "b", 1},
      {"over: from the next line on", {std::string(K - 4, 'a') + "\nxyz", "\nlast\n"}, "xyz\nlast\n", K - 3},
      {"one piece larger than the bound", {"old\n", std::string(2 * K, 'c') + "\ntail"}, "tail",
       4 + 2 * K + 1},
      {"a line break as the last byte kept stays", {std::string(K, 'd'), "\n"}, std::string(K - 1, 'd') + "\n", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Capture c;
    for (const auto& chunk : r.chunks) c.append(chunk);
    EXPECT_EQ(c.text, r.want);
    EXPECT_EQ(c.dropped, r.dropped);
    EXPECT_LE(c.text.size(), K);
  }
}

TEST(ProcessTest, ReapInBackgroundCallsBackAfterTheEnd) {
  auto p = start({"sh", "-c", "echo bye >&2"}, StdoutMode::null);
  ASSERT_TRUE(p);
  std::mutex mu;
  std::condition_variable cv;
  std::string seen;
  // The callback uses these locals by reference, so the test must not return before it has run.
  reapInBackground(p, [&](Process& q) {
    std::lock_guard lk(mu);
    seen = q.stderrText();
    cv.notify_all();
  });
  std::unique_lock lk(mu);
  // The predicate also covers a callback that finished before this wait began.
  ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return !seen.empty(); }));
  EXPECT_EQ(seen, "bye\n");
  EXPECT_TRUE(p->reaped());
}

// An exiting door waits for these: a tool still being reaped at exit would
// leave its working directory behind.
TEST(ProcessTest, WaitingForBackgroundReapsCoversTheirCallbacksAndHasALimit) {
  auto slow = start({"sh", "-c", "exec sleep 60"}, StdoutMode::null);
  ASSERT_TRUE(slow);
  std::atomic<bool> done{false};
  reapInBackground(slow, [&](Process&) {
    std::this_thread::sleep_for(200ms);  // a callback's own work counts too
    done = true;
  });
  EXPECT_FALSE(waitForBackgroundReaps(100ms));
  EXPECT_FALSE(done);
  slow->kill();
  // done is set only after the callback's 200 ms sleep, so a wait that returned at the child's
  // death would find it still false.
  EXPECT_TRUE(waitForBackgroundReaps(30s));
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace vidlark::platform

namespace vidlark::platform {
namespace {

TEST(ProcessTest, EnvironmentOverridesLaterEntriesWin) {
  SpawnOptions o;
  o.argv = {"sh", "-c", "printf '%s|%s' \"$VIDLARK_T1\" \"$HOME\""};
  // HOME replaces the inherited value, and of the two VIDLARK_T1 entries the second counts.
  o.env = {"VIDLARK_T1=first", "HOME=/nowhere", "VIDLARK_T1=second"};
  auto p = Process::start(o);
  ASSERT_TRUE(p);
  EXPECT_EQ(readAll((*p)->takeStdout()), "second|/nowhere");
  (*p)->wait();
}

}  // namespace
}  // namespace vidlark::platform
