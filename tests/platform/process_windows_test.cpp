// Child processes on Windows, against the real test child
// (windows_child_main.cpp): pipes, the pipe between two children, standard
// error, kill of a whole tree, exit status, environment, inheritance.
#include "platform/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/paths.h"
#include "platform/windows_child.h"
#include "test_util.h"

namespace vidlark::platform {
namespace {

using testing::childArgv;

// Collects text until a read fails and expects that failure to be flagged as end of file. Any
// other error fails the test, though the text read so far is still returned.
std::string readAll(Handle h) {
  HandleReader r(std::move(h));
  std::string out;
  std::uint8_t buf[4096];
  for (;;) {
    auto n = r.read(buf);
    if (!n) {
      EXPECT_TRUE(n.error().eof) << n.error().message;
      return out;
    }
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

// The words passed in are a mode of the test child and its operands, not a program name. A failed
// start is recorded and gives a null pointer, which callers check before use.
std::shared_ptr<Process> start(std::vector<std::string> args, StdoutMode out = StdoutMode::pipe,
                               std::vector<std::string> env = {}) {
  SpawnOptions o;
  o.argv = childArgv(std::move(args));
  o.stdoutMode = out;
  o.env = std::move(env);
  auto p = Process::start(o);
  EXPECT_TRUE(p) << (p ? "" : p.error().message);
  return p ? *p : nullptr;
}

TEST(WindowsProcessTest, OneChildsOutputFeedsAnothersInput) {
  auto pipe = makePipe();
  ASSERT_TRUE(pipe);
  SpawnOptions a;
  a.argv = childArgv({"args", "hello", "pipes"});
  a.stdoutMode = StdoutMode::handle;
  a.stdoutHandle = pipe->write.get();
  auto pa = Process::start(a);
  ASSERT_TRUE(pa) << pa.error().message;
  SpawnOptions b;
  b.argv = childArgv({"upper"});
  b.stdinMode = StdinMode::handle;
  b.stdinHandle = pipe->read.get();
  auto pb = Process::start(b);
  ASSERT_TRUE(pb) << pb.error().message;
  // Only the children may hold the pipe now, or the reader never sees its end.
  pipe->read.close();
  pipe->write.close();
  // The first child prints its arguments in two lines, "shell" and "crt", each followed by their
  // hex form. All of it passes through the second child, so the expected text is put in upper case
  // as a whole, hex letters included.
  std::string want = "SHELL " + testing::hexArgs({"hello", "pipes"}) + "\nCRT " + testing::hexArgs({"hello", "pipes"});
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(readAll((*pb)->takeStdout()), want + "\n");
  EXPECT_TRUE((*pa)->wait().success());
  EXPECT_TRUE((*pb)->wait().success());
}

TEST(WindowsProcessTest, StdinPipeReachesTheChild) {
  SpawnOptions o;
  o.argv = childArgv({"upper"});
  o.stdinMode = StdinMode::pipe;
  auto p = Process::start(o);
  ASSERT_TRUE(p) << p.error().message;
  Handle in = (*p)->takeStdin();
  ASSERT_TRUE(in.valid());
  ASSERT_TRUE(writeHandle(in.get(), {reinterpret_cast<const std::uint8_t*>("abc"), 3}));
  // The child reads to the end of its input, so this end must be closed before its output is
  // drained, or both sides would wait on each other.
  in.close();
  EXPECT_EQ(readAll((*p)->takeStdout()), "ABC");
  EXPECT_EQ((*p)->wait().code, 0);
}

TEST(WindowsProcessTest, StderrIsCapturedCompletely) {
  SpawnOptions o;
  o.argv = childArgv({"stderr", "ERROR: unavailable \xe2\x9c\x93"});
  o.stdoutMode = StdoutMode::null;
  auto p = Process::start(o);
  ASSERT_TRUE(p) << p.error().message;
  // The text is compared right after the wait without polling: once wait returns, the whole of
  // stderr must have been collected.
  EXPECT_TRUE((*p)->wait().success());
  EXPECT_EQ((*p)->stderrText(), "ERROR: unavailable \xe2\x9c\x93");
}

TEST(WindowsProcessTest, ExitStatusAndItsDescription) {
  auto p = start({"exit", "3"}, StdoutMode::null);
  ASSERT_TRUE(p);
  auto s = p->wait();
  EXPECT_EQ(s.code, 3);
  EXPECT_EQ(s.signal, 0);
  EXPECT_FALSE(s.success());
  EXPECT_EQ(s.describe(), "exit status 3");
  EXPECT_TRUE(p->reaped());
  EXPECT_EQ(p->wait().code, 3) << "a second wait gives the same status";
}

TEST(WindowsProcessTest, KillEndsASleepingChildForEveryWaiter) {
  auto p = start({"sleep", "600000"}, StdoutMode::null);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->reaped());
  EXPECT_GT(p->pid(), 0);
  EXPECT_NE(p->pid(), currentPid());
  ExitStatus seen[2];
  std::thread w1([&] { seen[0] = p->wait(); });
  std::thread w2([&] { seen[1] = p->wait(); });
  // The kill may come before or after either thread has entered its wait; both must return in
  // either case. The exact code is left open, only that it is no success and the same for both.
  p->kill();
  w1.join();
  w2.join();
  EXPECT_TRUE(p->reaped());
  EXPECT_FALSE(seen[0].success());
  EXPECT_EQ(seen[0].code, seen[1].code);
  p->kill();  // ignored once reaped
}

TEST(WindowsProcessTest, SuspendHoldsTheChildUntilResumeAndKillStillWorks) {
  auto p = start({"tick", "10"});
  ASSERT_TRUE(p);
  testing::OutputCounter out(p->takeStdout());
  // A child that runs prints every 10 ms; a suspended one falls silent.
  auto fallsSilent = [&] {
    std::size_t at = out.bytes();
    auto quietSince = std::chrono::steady_clock::now();
    for (auto until = quietSince + std::chrono::seconds(20); std::chrono::steady_clock::now() < until;) {
      Sleep(20);
      if (out.bytes() != at) {
        at = out.bytes();
        quietSince = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(500)) {
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(out.grows());
  auto s = p->suspend();
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(fallsSilent());
  ASSERT_TRUE(p->resume());
  EXPECT_TRUE(out.grows());
  // Suspended again, it still dies at a kill, and both calls are harmless
  // once it is reaped.
  ASSERT_TRUE(p->suspend());
  p->kill();
  EXPECT_FALSE(p->wait().success());
  EXPECT_TRUE(p->suspend());
  EXPECT_TRUE(p->resume());
}

TEST(WindowsProcessTest, KillEndsWhatTheChildStarted) {
  // The grandchild inherits the child's stdout: the door's read ends only
  // when both are gone.
  auto p = start({"spawn-sleep", "600000"});
  ASSERT_TRUE(p);
  Handle out = p->takeStdout();
  std::uint8_t buf[64];
  // Blocks until the child has reported, so the grandchild exists before the kill; an earlier kill
  // could end the child with nothing below it and prove nothing.
  auto n = readHandle(out.get(), buf);
  ASSERT_TRUE(n) << "the child reports its own child's id first";
  p->kill();
  p->wait();
  // Returns only when the grandchild has let go of stdout too. If it survived the kill, this read
  // would last for its whole sleep of 600000 ms, ten minutes.
  readAll(std::move(out));
  EXPECT_TRUE(p->reaped());
}

TEST(WindowsProcessTest, EnvironmentOverridesLaterWinsAndNamesIgnoreCase) {
  // Set in this process before any child starts, so that one name is simply inherited and the
  // other has a parent value to be replaced.
  SetEnvironmentVariableW(L"VIDLARK_T_INHERITED", L"from parent");
  SetEnvironmentVariableW(L"VIDLARK_T_REPLACED", L"parent");
  struct Row {
    const char* name;
    std::string want;
  } rows[] = {
      {"VIDLARK_T_INHERITED", "from parent"},
      {"VIDLARK_T_REPLACED", "child"},
      {"VIDLARK_T_NEW", "second \xe2\x9c\x93"},
      {"VIDLARK_T_UNSET", "<unset>"},
  };
  for (const auto& r : rows) {
    // Each row starts a child with the same three overrides. The lower-case entry must replace the
    // parent's VIDLARK_T_REPLACED, and of the two spellings of VIDLARK_T_NEW the later one wins.
    // The last row's name is set nowhere, so the child prints its marker for that.
    auto p = start({"env", r.name}, StdoutMode::pipe,
                   {"VIDLARK_T_NEW=first", "vidlark_t_replaced=child", "Vidlark_T_New=second \xe2\x9c\x93"});
    ASSERT_TRUE(p);
    EXPECT_EQ(readAll(p->takeStdout()), r.want) << r.name;
    p->wait();
  }
  SetEnvironmentVariableW(L"VIDLARK_T_INHERITED", nullptr);
  SetEnvironmentVariableW(L"VIDLARK_T_REPLACED", nullptr);
}

// A stray inheritable event: a child that got it can set it. The same child
// started by a plain CreateProcess that inherits everything shows the probe
// works; the door's start must keep the event out.
TEST(WindowsProcessTest, OnlyTheThreeStreamsAreInherited) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  // A manual-reset event that starts unset. Manual reset means a successful wait does not clear
  // it, so it has to be reset by hand between the two children.
  HANDLE stray = CreateEventW(&sa, TRUE, FALSE, nullptr);
  ASSERT_NE(stray, nullptr);
  char hex[32];
  // An inherited handle has the same numeric value in the child, so passing the number as hex text
  // is enough for the child to try it.
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(stray)));

  std::string child = testing::testChildPath();
  std::wstring line = L"child signal " + std::wstring(hex, hex + std::strlen(hex));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The fifth argument TRUE lets the child inherit every inheritable handle. The command line is
  // passed as a writable buffer because CreateProcessW may modify it.
  ASSERT_TRUE(CreateProcessW(std::wstring(child.begin(), child.end()).c_str(), line.data(), nullptr, nullptr, TRUE,
                             0, nullptr, nullptr, &si, &pi));
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  ASSERT_EQ(WaitForSingleObject(stray, 0), WAIT_OBJECT_0) << "a child that inherits everything can set it";
  // Without this the event would still be set by the first child, and the check after the second
  // start could not tell who set it.
  ResetEvent(stray);

  auto p = start({"signal", hex});
  ASSERT_TRUE(p);
  readAll(p->takeStdout());
  EXPECT_TRUE(p->wait().success());
  // A zero timeout only looks at the state: WAIT_TIMEOUT means the event is still unset. The child
  // has already been waited for, so it had its chance to set it.
  EXPECT_EQ(WaitForSingleObject(stray, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(stray);
}

TEST(WindowsProcessTest, BareNamesAreFoundOnPathWithPathext) {
  testing::TempDir dir;
  std::string tool = platform::joinPath(dir.path(), "vidlark-probe-tool.exe");
  std::string child = testing::testChildPath();
  // A copy of the test child under a name of its own, in a directory that becomes the whole PATH,
  // so a find can only come from the search being tested.
  ASSERT_TRUE(CopyFileW(std::wstring(child.begin(), child.end()).c_str(), std::wstring(tool.begin(), tool.end()).c_str(),
                        FALSE));
  dir.write("vidlark-batch.bat", "@echo off\r\n");
  auto oldPath = getEnv("PATH");
  ::setenv("PATH", dir.path().c_str(), 1);
  auto r = runToEnd({"vidlark-probe-tool", "args", "x y"});
  auto bat = runToEnd({"vidlark-batch.bat", "x"});
  auto missing = runToEnd({"vidlark-no-such-tool", "x"});
  ::setenv("PATH", oldPath.value_or("").c_str(), 1);
  // The results are checked only now that PATH has been put back, since a failing ASSERT returns
  // early and would leave later tests with the changed one.
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "shell " + testing::hexArgs({"x y"}) + "\ncrt " + testing::hexArgs({"x y"}) + "\n");
  ASSERT_FALSE(bat);
  EXPECT_NE(bat.error().message.find("batch files are not started"), std::string::npos) << bat.error().message;
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("vidlark-no-such-tool"), std::string::npos);
}

TEST(WindowsProcessTest, RunToEndAndBackgroundReaping) {
  auto r = runToEnd(childArgv({"stderr", "bye"}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(r->err, "bye");
  EXPECT_TRUE(r->status.success());

  auto p = start({"exit", "5"}, StdoutMode::null);
  ASSERT_TRUE(p);
  std::mutex mu;
  std::condition_variable cv;
  int code = -1;
  reapInBackground(p, [&](Process& done) {
    std::lock_guard lk(mu);
    // The child has ended by the time the callback runs, so this wait only hands back the stored
    // status.
    code = done.wait().code;
    cv.notify_all();
  });
  std::unique_lock lk(mu);
  // The callback refers to this test's locals, so the test must not return before it has run. The
  // start value -1 marks that, and the predicate also covers a callback that came first.
  cv.wait(lk, [&] { return code != -1; });
  EXPECT_EQ(code, 5);
}

}  // namespace
}  // namespace vidlark::platform
