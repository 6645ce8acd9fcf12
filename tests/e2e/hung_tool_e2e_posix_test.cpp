// A yt-dlp that hangs, trickles or floods, in front of the built door on a
// pty and on a socket pair: the caller cancels a search or title lookup
// from the spinner, the time limit ends it, no tool of it outlives any
// ending of the door, and the door's memory stays bounded whatever the tool
// writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/text.h"
#include "e2e/process_table.h"
#include "e2e/pty_session.h"
#include "platform/file.h"
#include "platform/process.h"
#include "test_util.h"

namespace vidlark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The bound the door's resident memory must stay under, in kB. A sanitized
// build's door carries the sanitizer's shadow memory and its quarantine of
// freed blocks (tens of megabytes of its own), so there the bound is four
// times as high, which an unbounded capture still goes past (the flood below
// grows one by about 8 MB a second).
#if defined(__SANITIZE_ADDRESS__)
constexpr long kMemoryBoundKB = 4 * 64 * 1024;
#else
// This is 65536 kB, or 64 MB. Each big write of the flood modes is 100 MB, so a door that kept a
// whole stream would go past it.
constexpr long kMemoryBoundKB = 64 * 1024;
#endif

// The door on one end of a socket pair, as a BBS that hands the caller's
// connection to a standard-input/output door does.
class SocketDoor {
 public:
  // Starts the door with one end of the pair as both its input and its output, and its error
  // stream elsewhere, so out_ holds what a caller would receive. Throws when the pair or the
  // process cannot be made. The threads start last, once ours_ and proc_ are set, since they use
  // both.
  SocketDoor(std::vector<std::string> env, const std::string& tmp) {
    int sv[2];
    // Close-on-exec keeps both descriptors out of programs started later; the door gets its end
    // through the handles named in the options.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair failed");
    ours_ = platform::Handle(sv[0]);
    platform::Handle theirs(sv[1]);
    platform::SpawnOptions o;
    o.argv = {VIDLARK_DOOR_BIN, "-L"};
    o.stdinMode = platform::StdinMode::handle;
    o.stdinHandle = theirs.get();
    o.stdoutMode = platform::StdoutMode::handle;
    o.stdoutHandle = theirs.get();
    o.stderrMode = platform::StderrMode::capture;
    o.env = std::move(env);
    o.env.push_back("TMPDIR=" + tmp);
    auto p = platform::Process::start(o);
    if (!p) throw std::runtime_error(p.error().message);
    proc_ = *p;
    // The test must drop its own copy of the door's end. While it stayed open here, the reader
    // would get no end of file after the door had gone.
    theirs.close();
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(static_cast<int>(ours_.get()), buf, sizeof buf);
        // The lock is taken after read returns, so size and waitFor can run while the thread
        // blocks. An end of file and a read error both set closed_, which wakes waitFor before its
        // timeout.
        std::lock_guard lk(mu_);
        if (n <= 0) {
          closed_ = true;
          cv_.notify_all();
          return;
        }
        out_.append(buf, static_cast<std::size_t>(n));
        cv_.notify_all();
      }
    });
    // The blocking wait sits in its own thread, which stores the status for good. That gives
    // waitExit a timeout and lets it be called more than once.
    waiter_ = std::thread([this] {
      auto st = proc_->wait();
      std::lock_guard lk(mu_);
      status_ = st;
      cv_.notify_all();
    });
  }
  // The order matters: the kill lets the waiter return, and the shutdown ends the reader's blocked
  // read even if some other process still holds the door's end. Then both joins finish. A thread
  // destroyed while joinable would terminate the test program.
  ~SocketDoor() {
    proc_->kill();
    ::shutdown(static_cast<int>(ours_.get()), SHUT_RDWR);
    if (waiter_.joinable()) waiter_.join();
    if (reader_.joinable()) reader_.join();
  }

  // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
  // would kill the test. The result is dropped; a lost key shows up in the waits that follow.
  void write(std::string_view s) { (void)::send(static_cast<int>(ours_.get()), s.data(), s.size(), MSG_NOSIGNAL); }
  // The caller's side of the connection closes.
  void hangUp() { ::shutdown(static_cast<int>(ours_.get()), SHUT_RDWR); }
  // Taken before a key is sent, this offset is what waitFor gets as from, so text already on the
  // screen cannot match.
  std::size_t size() {
    std::lock_guard lk(mu_);
    return out_.size();
  }
  // Wakes on the text or on the end of the connection, then searches again under the same lock to
  // tell the two apart. Text that came just before the close still counts. With 500 bytes received
  // and from at 500, a prompt at offset 20 is not found.
  bool waitFor(std::string_view needle, Clock::duration timeout, std::size_t from) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return out_.find(needle, from) != std::string::npos || closed_; }) &&
           out_.find(needle, from) != std::string::npos;
  }
  // Gives no value when the time runs out; the door keeps running then, and a later call can still
  // get its status.
  std::optional<platform::ExitStatus> waitExit(Clock::duration timeout) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, timeout, [&] { return status_.has_value(); });
    return status_;
  }
  int pid() const { return proc_->pid(); }

 private:
  platform::Handle ours_;
  std::shared_ptr<platform::Process> proc_;
  // Guards out_, closed_ and status_, which the two threads write and the test's thread reads.
  // Each change is followed by a notify on cv_, which serves both kinds of wait.
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  bool closed_ = false;
  std::optional<platform::ExitStatus> status_;
  std::thread reader_, waiter_;
};

// One door, on whichever transport, as the tests drive it.
class Caller {
 public:
  virtual ~Caller() = default;
  virtual void write(std::string_view keys) = 0;
  virtual void hangUp() = 0;
  virtual std::size_t size() = 0;
  virtual bool waitFor(std::string_view needle, Clock::duration timeout, std::size_t from) = 0;
  virtual std::optional<platform::ExitStatus> waitExit(Clock::duration timeout) = 0;
  virtual int pid() const = 0;
};

class PtyCaller final : public Caller {
 public:
  // Takes no temporary directory, unlike SocketCaller: env must already hold TMPDIR, which start
  // adds for this transport.
  PtyCaller(std::vector<std::string> env) : s_({"-L"}, std::move(env)) {}
  void write(std::string_view keys) override { s_.write(keys); }
  void hangUp() override { s_.hangUp(); }
  std::size_t size() override { return s_.output().size(); }
  bool waitFor(std::string_view needle, Clock::duration timeout, std::size_t from) override {
    // The session gives the position of a match; the common interface keeps just whether there was
    // one.
    return s_.waitFor(needle, timeout, from).has_value();
  }
  std::optional<platform::ExitStatus> waitExit(Clock::duration timeout) override { return s_.waitExit(timeout); }
  int pid() const override { return s_.pid(); }

 private:
  PtySession s_;
};

class SocketCaller final : public Caller {
 public:
  SocketCaller(std::vector<std::string> env, const std::string& tmp) : s_(std::move(env), tmp) {}
  void write(std::string_view keys) override { s_.write(keys); }
  void hangUp() override { s_.hangUp(); }
  std::size_t size() override { return s_.size(); }
  bool waitFor(std::string_view needle, Clock::duration timeout, std::size_t from) override {
    return s_.waitFor(needle, timeout, from);
  }
  std::optional<platform::ExitStatus> waitExit(Clock::duration timeout) override { return s_.waitExit(timeout); }
  int pid() const override { return s_.pid(); }

 private:
  SocketDoor s_;
};

enum class Transport { pty, socket };
enum class Query { search, lookup };

// Each test has its own home directory, through which it talks to the script: the mode file goes
// in, the pids file comes out, and the log under tmp tells what the door did.
class HungToolTest : public ::testing::Test {
 protected:
  // googletest runs this once for each suite built on the fixture, so the clip is encoded anew for
  // each, and the teardown clears the shared pointer in between.
  static void SetUpTestSuite() {
    clipDir_ = new TempDir;
    // Twelve seconds of a small picture: long enough for a flood beside it.
    auto made = platform::runToEnd({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=160x120:rate=25", "-t", "12", "-c:v", "libx264", "-preset",
                                    "ultrafast", "-pix_fmt", "yuv420p", "-f", "mpegts", clipDir_->file("clip.ts")});
    ASSERT_TRUE(made && made->status.success());
  }
  static void TearDownTestSuite() {
    delete clipDir_;
    clipDir_ = nullptr;
  }

  void SetUp() override {
    // Both directories must exist first: an ofstream creates no directories, and the door's TMPDIR
    // points at the second.
    fs::create_directories(home_.file(".local/bin"));
    fs::create_directories(home_.file("tmp"));
    const std::string d = home_.path();
    // Searches and lookups do what the mode file says; downloads stream the
    // clip, in mode errflood with 8 MB a second on the error stream beside it.
    // Every query writes its process ids to pids (the shell's last), so the
    // test knows what must be gone afterwards.
    std::string script = home_.file(".local/bin/yt-dlp");
    // The order of the tests in the script matters. A version question is answered before the mode
    // is read, a download is caught by its -o, and what remains is a query. In hang and trickle
    // the background sleep is a second process, so killing the shell alone would leave it behind
    // and be noticed. The stream is a temporary, closed at the end of this statement and so before
    // the script is run.
    std::ofstream(script)
        << "#!/bin/sh\n"
        << "d='" << d << "'\n"
        << "case \" $* \" in *' --version '*) echo 2099.01.01; exit 0 ;; esac\n"
        << "mode=$(cat \"$d/mode\")\n"
        << "case \" $* \" in *' -o '*)\n"
        << "  if [ \"$mode\" = errflood ]; then\n"
        << "    (while :; do head -c 8000000 /dev/zero | tr '\\0' e; echo; sleep 1; done) >&2 &\n"
        << "  fi\n"
        << "  exec cat '" << clipDir_->file("clip.ts") << "' ;;\n"
        << "esac\n"
        << "case \"$mode\" in\n"
        << "  hang) sleep 600 & echo $! >> \"$d/pids\"; echo $$ >> \"$d/pids\"; wait ;;\n"
        << "  trickle) sleep 600 & echo $! >> \"$d/pids\"; echo $$ >> \"$d/pids\";\n"
        << "    while :; do printf a; printf e >&2; sleep 1; done ;;\n"
        << "  flood) yes 'idAAAAAAAAA\tFlood title\t60\tUploader' | head -c 100000000;\n"
        << "    head -c 100000000 /dev/zero | tr '\\0' e >&2 ;;\n"
        << "  floodline) head -c 100000000 /dev/zero | tr '\\0' a ;;\n"
        << "  errflood) printf '12\\nA clip\\n' ;;\n"
        << "esac\n";
    // A file made by ofstream has no execute permission, and the script could not be started
    // without it.
    fs::permissions(script, fs::perms::owner_all);
  }

  // The script reads the file at each download or query, so the mode must be set before the query
  // is typed.
  void mode(const std::string& m) { home_.write("mode", m); }

  // Returns once the door shows its first prompt, so a test can type at once. TMPDIR is set on
  // both paths, because log reads the file from that directory.
  std::unique_ptr<Caller> start(Transport t, std::vector<std::string> extra = {}) {
    std::vector<std::string> env{"HOME=" + home_.path(), "VIDLARK_SKIP_PROBE=1",
                                 "VIDLARK_LIBRARY_PATH=" + home_.file("streams.json")};
    env.insert(env.end(), extra.begin(), extra.end());
    std::unique_ptr<Caller> c;
    if (t == Transport::pty) {
      env.push_back("TMPDIR=" + home_.file("tmp"));
      c = std::make_unique<PtyCaller>(env);
    } else {
      c = std::make_unique<SocketCaller>(env, home_.file("tmp"));
    }
    // An EXPECT, since googletest's ASSERT macros need a function that returns void. After a
    // failure here the test still gets its door.
    EXPECT_TRUE(c->waitFor("SEARCH / URL", 60s, 0)) << log();
    return c;
  }

  // A log that cannot be read counts as empty, so waitForLog may start polling before the door has
  // written anything.
  std::string log() const { return platform::readFile(home_.file("tmp/vidlark.log")).value_or(""); }
  bool waitForLog(const std::string& needle, Clock::duration within = 60s) const {
    return eventually([&] { return log().find(needle) != std::string::npos; }, within);
  }

  // Types the query and waits until the stand-in runs (it has written its
  // ids) and the spinner turns; the ids.
  std::vector<int> startQuery(Caller& door, Query q) {
    // Taken before the keys go out, so a spinner drawn at once is still found after this offset.
    std::size_t from = door.size();
    door.write(q == Query::search ? "cats\r" : "abcDEF12345\r");
    EXPECT_TRUE(door.waitFor(q == Query::search ? "searching YouTube..." : "resolving...", 60s, from)) << log();
    // Each poll reads the whole file again, hence the clear. Two ids are needed, the sleep's and
    // the shell's: a file holding just the first is polled again. This suits the hang and trickle
    // modes; the others write no ids and would run into the timeout.
    std::vector<int> pids;
    EXPECT_TRUE(eventually([&] {
      pids.clear();
      std::istringstream in(platform::readFile(home_.file("pids")).value_or(""));
      for (int p; in >> p;) pids.push_back(p);
      return pids.size() >= 2;
    })) << log();
    // Shows that the ids belong to running processes, without which a later expectGone would prove
    // nothing.
    for (int p : pids) EXPECT_TRUE(alive(p)) << p;
    return pids;
  }

  // Polls, because a killed process can remain in the process table for a moment after the door
  // has moved on.
  static void expectGone(const std::vector<int>& pids) {
    for (int p : pids) EXPECT_TRUE(eventually([&] { return !alive(p); })) << "process " << p << " survives";
  }

  static inline TempDir* clipDir_ = nullptr;
  TempDir home_;
};

// ---- cancel from the spinner ----

struct CancelRow {
  const char* name;
  Query query;
  const char* key;
  // The key's name as the log line has it: \033 is Esc, and both q and Q are logged as Q.
  const char* logged;
};

class HungToolCancel : public HungToolTest, public ::testing::WithParamInterface<CancelRow> {};

TEST_P(HungToolCancel, EndsTheQueryAndBringsThePromptBack) {
  const CancelRow& r = GetParam();
  mode("hang");
  // With an hour as the limit, the key is what can end the query within the test's own timeouts.
  // The last check confirms it from the log.
  auto door = start(Transport::pty, {"VIDLARK_QUERY_SECONDS=3600"});
  auto pids = startQuery(*door, r.query);
  // Taken while the spinner turns, so the prompt awaited below is one drawn after the query and
  // not the one it was typed at.
  std::size_t from = door->size();
  const auto pressed = Clock::now();
  door->write(r.key);
  ASSERT_TRUE(waitForLog(std::string("spinner: cancelled by the caller's ") + r.logged)) << log();
  // The time runs until the log line is seen, so it includes the polling of the file. It is
  // reported and not held against a bound.
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
  RecordProperty("cancel_ms", static_cast<int>(latency.count()));
  std::cout << "cancelled " << latency.count() << " ms after the key\n";
  // Checked while the door still runs, so it is the cancel that ended the tool and not the door's
  // exit.
  expectGone(pids);
  // The prompt reads the next line.
  ASSERT_TRUE(door->waitFor("SEARCH / URL", 30s, from));
  door->write("q\r");
  auto st = door->waitExit(60s);
  ASSERT_TRUE(st) << log();
  EXPECT_EQ(st->code, 0);
  EXPECT_EQ(log().find("no answer from yt-dlp"), std::string::npos) << "the limit, not the key, ended it";
}

INSTANTIATE_TEST_SUITE_P(Keys, HungToolCancel,
                         ::testing::Values(CancelRow{"SearchEsc", Query::search, "\033", "Esc"},
                                           CancelRow{"SearchQ", Query::search, "q", "Q"},
                                           CancelRow{"LookupEsc", Query::lookup, "\033", "Esc"},
                                           CancelRow{"LookupQ", Query::lookup, "Q", "Q"},
                                           CancelRow{"LookupCtrlC", Query::lookup, "\003", "Ctrl-C"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the time limit ----

struct LimitRow {
  const char* name;
  Query query;
  const char* mode;
  // The notice is looked for on the screen, and the text in logged in the log file.
  const char* notice;
  const char* logged;
};

class HungToolLimit : public HungToolTest, public ::testing::WithParamInterface<LimitRow> {};

TEST_P(HungToolLimit, EndsTheQueryWithANotice) {
  const LimitRow& r = GetParam();
  mode(r.mode);
  auto door = start(Transport::pty, {"VIDLARK_QUERY_SECONDS=2"});
  // Taken before the query is typed, because the notice may appear while startQuery is still
  // waiting for the ids.
  std::size_t from = door->size();
  auto pids = startQuery(*door, r.query);
  ASSERT_TRUE(door->waitFor(r.notice, 60s, from)) << log();
  EXPECT_TRUE(waitForLog(r.logged)) << log();
  // The door is still up and showing its notice here, so the tool's end is the work of the limit.
  expectGone(pids);
  door->write("\r");  // the notice
  ASSERT_TRUE(door->waitFor("SEARCH / URL", 60s, from));
  door->write("q\r");
  auto st = door->waitExit(60s);
  ASSERT_TRUE(st) << log();
  EXPECT_EQ(st->code, 0);
}

// The trickle rows show that the limit runs from the start of the query. With a byte on each
// stream every second, a limit of 2 s counted from the last output would keep starting again.
INSTANTIATE_TEST_SUITE_P(
    Modes, HungToolLimit,
    ::testing::Values(LimitRow{"SearchHangs", Query::search, "hang", "yt-dlp gave no answer within 2 s",
                               "search: no answer from yt-dlp within 2 s; killed"},
                      LimitRow{"SearchTrickles", Query::search, "trickle", "yt-dlp gave no answer within 2 s",
                               "search: no answer from yt-dlp within 2 s; killed"},
                      LimitRow{"LookupHangs", Query::lookup, "hang", "yt-dlp gave no answer within 2 s",
                               "title lookup: no answer from yt-dlp within 2 s; killed"},
                      LimitRow{"LookupTrickles", Query::lookup, "trickle", "yt-dlp gave no answer within 2 s",
                               "title lookup: no answer from yt-dlp within 2 s; killed"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- every ending of the door during a query ----

enum class Ending { quit, hangUp, sighup, sigterm, sigint, sigkillGroup };

struct EndingRow {
  const char* name;
  Transport transport;
  Query query;
  Ending ending;
};

class HungToolEnding : public HungToolTest, public ::testing::WithParamInterface<EndingRow> {};

// Whatever the ending, the same three things are checked in turn: the door exits, its status fits
// the ending, and both recorded processes are gone.
TEST_P(HungToolEnding, LeavesNoToolBehind) {
  const EndingRow& r = GetParam();
  mode("hang");
  auto door = start(r.transport, {"VIDLARK_QUERY_SECONDS=3600"});
  const int pid = door->pid();
  auto pids = startQuery(*door, r.query);
  switch (r.ending) {
    case Ending::quit:
      door->write("\033");
      // The q must wait for this line. Typed while the spinner still turned, it would be taken as
      // a cancel key and not as the prompt's quit.
      ASSERT_TRUE(waitForLog("spinner: cancelled by the caller's Esc")) << log();
      door->write("q\r");
      break;
    case Ending::hangUp:
      door->hangUp();
      break;
    case Ending::sighup: ASSERT_EQ(kill(pid, SIGHUP), 0); break;
    case Ending::sigterm: ASSERT_EQ(kill(pid, SIGTERM), 0); break;
    case Ending::sigint: ASSERT_EQ(kill(pid, SIGINT), 0); break;
    // A negative pid signals the whole process group with that id, so the door must lead its own
    // group or the call fails. SIGKILL cannot be caught, so no cleanup code of the door runs in
    // this case.
    case Ending::sigkillGroup: ASSERT_EQ(kill(-pid, SIGKILL), 0); break;
  }
  auto st = door->waitExit(60s);
  ASSERT_TRUE(st) << "the door keeps running\n" << log();
  if (r.ending == Ending::sigkillGroup) {
    EXPECT_EQ(st->signal, SIGKILL);
  } else {
    // A signal left at its default action would be reported here as the cause of death. Zero for
    // both shows that the door handled it and ended in order.
    EXPECT_EQ(st->signal, 0);
    EXPECT_EQ(st->code, 0) << log();
  }
  // A clean exit alone would not show that the spinner noticed the hang-up; the log line does.
  if (r.ending == Ending::hangUp) {
    EXPECT_NE(log().find("spinner: the caller's input ended"), std::string::npos) << log();
  }
  expectGone(pids);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, HungToolEnding,
    ::testing::Values(EndingRow{"PtyQuit", Transport::pty, Query::search, Ending::quit},
                      EndingRow{"PtyHangUpSearch", Transport::pty, Query::search, Ending::hangUp},
                      EndingRow{"PtyHangUpLookup", Transport::pty, Query::lookup, Ending::hangUp},
                      EndingRow{"PtySighup", Transport::pty, Query::search, Ending::sighup},
                      EndingRow{"PtySigterm", Transport::pty, Query::lookup, Ending::sigterm},
                      EndingRow{"PtySigint", Transport::pty, Query::search, Ending::sigint},
                      EndingRow{"PtySigkillGroupSearch", Transport::pty, Query::search, Ending::sigkillGroup},
                      EndingRow{"PtySigkillGroupLookup", Transport::pty, Query::lookup, Ending::sigkillGroup},
                      EndingRow{"SocketQuit", Transport::socket, Query::lookup, Ending::quit},
                      EndingRow{"SocketHangUpSearch", Transport::socket, Query::search, Ending::hangUp},
                      EndingRow{"SocketHangUpLookup", Transport::socket, Query::lookup, Ending::hangUp},
                      EndingRow{"SocketSigterm", Transport::socket, Query::search, Ending::sigterm},
                      EndingRow{"SocketSigkillGroup", Transport::socket, Query::search, Ending::sigkillGroup}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- bounded memory ----

TEST_F(HungToolTest, SearchFloodKeepsTenHitsInBoundedMemory) {
  // 100 MB of hits on standard output, then 100 MB on the error stream.
  mode("flood");
  // The flood modes write no ids, so the query is typed by hand here instead of through
  // startQuery, which waits for two.
  auto door = start(Transport::pty);
  std::size_t from = door->size();
  door->write("cats\r");
  ASSERT_TRUE(door->waitFor("Flood title", 120s, from)) << log();
  // VmHWM is the kernel's high-water mark of resident memory, so a peak already freed still
  // counts. It has to be read while the door lives, since its entry under /proc goes with it.
  const long peak = residentKB(door->pid(), "VmHWM");
  RecordProperty("peak_kB", static_cast<int>(peak));
  std::cout << "peak resident size " << peak << " kB\n";
  // A reading of zero would pass the upper bound below without proving anything.
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kMemoryBoundKB);
  // The flood repeats one and the same hit over two million times, so ten is where the door stops
  // counting and not the number of different videos.
  EXPECT_TRUE(waitForLog("search returned 10 results")) << log();
  // A single key without Enter leaves the list; the prompt after it reads a whole line, hence the
  // \r in the next write.
  door->write("q");
  ASSERT_TRUE(door->waitFor("SEARCH / URL", 60s, from));
  door->write("q\r");
  ASSERT_TRUE(door->waitExit(60s));
}

// The 100 MB hold no newline, so code that gathers input until a line ends would keep all of it.
// The line is no valid hit either, so the search ends in the notice for no results, which Enter
// dismisses.
TEST_F(HungToolTest, SearchOutputOfOneEndlessLineInBoundedMemory) {
  mode("floodline");
  auto door = start(Transport::pty);
  std::size_t from = door->size();
  door->write("cats\r");
  ASSERT_TRUE(door->waitFor("no results for: cats", 120s, from)) << log();
  const long peak = residentKB(door->pid(), "VmHWM");
  RecordProperty("peak_kB", static_cast<int>(peak));
  std::cout << "peak resident size " << peak << " kB\n";
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kMemoryBoundKB);
  door->write("\r");
  ASSERT_TRUE(door->waitFor("SEARCH / URL", 60s, from));
  door->write("q\r");
  ASSERT_TRUE(door->waitExit(60s));
}

// The lookup is answered at once in this mode; the flood starts with the download. If the 12 s
// clip plays at its normal speed, about 96 MB arrive on the error stream beside it.
TEST_F(HungToolTest, ErrorStreamFloodDuringPlaybackInBoundedMemory) {
  // yt-dlp writes 8 MB a second to its error stream for the whole clip.
  mode("errflood");
  auto door = start(Transport::pty);
  std::size_t from = door->size();
  door->write("abcDEF12345\r");
  // This sequence opens a sixel picture, so finding it means that playback has begun.
  ASSERT_TRUE(door->waitFor("\033P0;0;8q", 120s, from)) << log();
  // Moved past the first picture, so the text awaited next is the one drawn after it and not an
  // earlier one.
  from = door->size();
  ASSERT_TRUE(door->waitFor("NO SIGNAL", 120s, from)) << log();
  const long peak = residentKB(door->pid(), "VmHWM");
  RecordProperty("peak_kB", static_cast<int>(peak));
  std::cout << "peak resident size " << peak << " kB\n";
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kMemoryBoundKB);
  door->write("q\r");
  ASSERT_TRUE(door->waitExit(60s));
}

// ---- the real yt-dlp against a server that trickles ----

// An HTTP server on 127.0.0.1 that answers every request with a page that
// never ends: one byte every half second. It prints "request" when one comes
// and "closed" when the client has gone.
class TrickleServer {
 public:
  // Port 0 lets the system pick a free port, which the script prints as its first line. The
  // constructor returns once that line has been read, so url is valid from then on; it throws if
  // the line does not come within 30 s.
  TrickleServer() {
    std::string script = dir_.write("trickle.py",
                                    "import http.server, socketserver, time\n"
                                    "class H(http.server.BaseHTTPRequestHandler):\n"
                                    "    def do_GET(self):\n"
                                    "        print('request', flush=True)\n"
                                    "        self.send_response(200)\n"
                                    "        self.send_header('Content-Type', 'text/html')\n"
                                    "        self.end_headers()\n"
                                    "        try:\n"
                                    "            while True:\n"
                                    "                self.wfile.write(b'<')\n"
                                    "                self.wfile.flush()\n"
                                    "                time.sleep(0.5)\n"
                                    "        except OSError:\n"
                                    "            print('closed', flush=True)\n"
                                    "    def log_message(self, *a):\n"
                                    "        pass\n"
                                    "socketserver.ThreadingTCPServer.daemon_threads = True\n"
                                    "s = socketserver.ThreadingTCPServer(('127.0.0.1', 0), H)\n"
                                    "print(s.server_address[1], flush=True)\n"
                                    "s.serve_forever()\n");
    platform::SpawnOptions o;
    o.argv = {"python3", "-u", script};
    o.stdoutMode = platform::StdoutMode::pipe;
    o.stderrMode = platform::StderrMode::null;
    auto p = platform::Process::start(o);
    if (!p) throw std::runtime_error(p.error().message);
    server_ = *p;
    // The reader is moved into the thread, which owns it from then on; the lambda is mutable
    // because reading changes it.
    reader_ = std::thread([this, r = platform::HandleReader(server_->takeStdout())]() mutable {
      std::uint8_t buf[256];
      for (;;) {
        auto n = r.read(buf);
        if (!n) return;
        std::lock_guard lk(mu_);
        out_.append(reinterpret_cast<const char*>(buf), *n);
        cv_.notify_all();
      }
    });
    // Waits for the newline and not for the first digits: a port that came as 43 and then 210
    // would otherwise be read as 43. stoi stops at the newline.
    if (!waitFor("\n", 30s)) throw std::runtime_error("the trickle server did not start");
    std::lock_guard lk(mu_);
    port_ = std::stoi(out_);
  }
  // The kill ends the script's output, which lets the reader thread finish. The join has to happen
  // here, since mu_, cv_ and out_ are declared after reader_ and so are destroyed before it.
  ~TrickleServer() {
    server_->kill();
    server_->wait();
    if (reader_.joinable()) reader_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow"; }
  // Searches everything printed so far, so a word that came before the call counts too, whichever
  // request it belongs to.
  bool waitFor(const std::string& word, Clock::duration timeout) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return out_.find(word) != std::string::npos; });
  }
  // Live processes whose command line names this server.
  int processesUsing() const {
    int n = 0;
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty loop instead of an
    // exception.
    for (auto& e : fs::directory_iterator("/proc", ec)) {
      int pid = std::atoi(e.path().filename().c_str());
      // Names that are no process id, such as meminfo, give 0 from atoi and are skipped.
      if (pid <= 0 || !alive(pid)) continue;
      std::string cmd = readProc(pid, "cmdline");
      // The address carries this server's own port, so another test's processes do not match. The
      // door does not count either: it gets the link as typed keys and not as an argument.
      n += cmd.find(url()) != std::string::npos;
    }
    return n;
  }

 private:
  TempDir dir_;
  std::shared_ptr<platform::Process> server_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  int port_ = 0;
};

struct RealRow {
  const char* name;
  const char* limit;
  const char* key;       // typed once the server has the request; "" for none
  const char* expected;  // on the screen for the limit, in the log for a key
};

class RealYtdlpTrickle : public ::testing::TestWithParam<RealRow> {};

TEST_P(RealYtdlpTrickle, LookupOfAPastedLinkEndsAndLeavesNothing) {
  const RealRow& r = GetParam();
  // Declared first and so destroyed last: the door goes before its home directory and the server
  // it talks to.
  TrickleServer server;
  TempDir home;
  fs::create_directories(home.file("tmp"));
  // No stand-in: the door finds the real yt-dlp.
  PtySession door({"-L"}, {"HOME=" + home.path(), "TMPDIR=" + home.file("tmp"), "VIDLARK_SKIP_PROBE=1",
                           std::string("VIDLARK_QUERY_SECONDS=") + r.limit,
                           "VIDLARK_LIBRARY_PATH=" + home.file("streams.json")});
  ASSERT_TRUE(door.waitFor("SEARCH / URL", 60s));
  std::size_t from = door.output().size();
  door.write(server.url() + "\r");
  // Once the request has arrived, the tool is known to be reading the endless page, so what
  // follows interrupts a lookup that is really under way.
  ASSERT_TRUE(server.waitFor("request", 60s)) << door.log();
  // A cancel is confirmed in the log and leads straight back to the prompt. The limit shows a
  // notice on the screen, which needs Enter first.
  if (*r.key) {
    door.write(r.key);
    ASSERT_TRUE(door.waitForLog(r.expected)) << door.log();
  } else {
    ASSERT_TRUE(door.waitFor(r.expected, 60s, from)) << door.log();
    door.write("\r");
  }
  // The server notices the closed connection when one of its half-second writes fails, so the word
  // comes a little after the tool has gone. The check after it covers a process that closed the
  // connection but still runs.
  EXPECT_TRUE(server.waitFor("closed", 60s)) << "yt-dlp still reads the page\n" << door.log();
  EXPECT_TRUE(eventually([&] { return server.processesUsing() == 0; })) << "a yt-dlp survives";
  ASSERT_TRUE(door.waitFor("SEARCH / URL", 60s, from));
  door.write("q\r");
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st) << door.log();
  EXPECT_EQ(st->code, 0);
}

// The first row leaves the ending to a limit of 3 s. The second sets an hour, so that Esc has to
// be what ends the lookup.
INSTANTIATE_TEST_SUITE_P(
    Ends, RealYtdlpTrickle,
    ::testing::Values(RealRow{"TimeLimit", "3", "", "yt-dlp gave no answer within 3 s"},
                      RealRow{"Esc", "3600", "\033", "spinner: cancelled by the caller's Esc"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vidlark::testing
