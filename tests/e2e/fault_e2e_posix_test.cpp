// Faults from outside while the built door plays to a scripted SyncTERM with
// terminal audio: the caller hanging up, termination signals, a tool killed,
// a library that cannot be saved or read. After
// each one the door ends cleanly and leaves no process or file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "base/text.h"
#include "e2e/media_server.h"
#include "e2e/process_table.h"
#include "e2e/pty_session.h"
#include "e2e/scripted_syncterm.h"
#include "platform/file.h"

namespace vidlark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Stalls every download from the clip's server (SIGSTOP) until it goes out
// of scope: connections stay open and nothing more arrives.
class ServerPaused {
 public:
  explicit ServerPaused(int pid) : pid_(pid) { kill(pid_, SIGSTOP); }
  ~ServerPaused() { kill(pid_, SIGCONT); }
  ServerPaused(const ServerPaused&) = delete;
  ServerPaused& operator=(const ServerPaused&) = delete;

 private:
  int pid_;
};

// Every process that descends from pid at any moment until the watch ends:
// a door that dies within milliseconds of a fault leaves no time to list
// its tools afterwards.
class DescendantWatch {
 public:
  explicit DescendantWatch(int pid)
      : thread_([this, pid](std::stop_token done) {
          while (!done.stop_requested()) {
            auto now = descendantsOf(pid);
            {
              std::lock_guard lk(mu_);
              seen_.insert(now.begin(), now.end());
            }
            if (!alive(pid)) return;
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  std::vector<int> seen() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
    std::lock_guard lk(mu_);
    return {seen_.begin(), seen_.end()};
  }

 private:
  std::mutex mu_;
  std::set<int> seen_;
  std::jthread thread_;
};

// The picture's yt-dlp among the door's children (its format names a video
// stream), or 0.
int videoYtdlp(int door) {
  for (const Child& c : childrenOf(door))
    if (c.cmdline.find("yt-dlp") != std::string::npos && c.cmdline.find("bv*") != std::string::npos) return c.pid;
  return 0;
}

int videoFfmpeg(int door) {
  for (const Child& c : childrenOf(door))
    if (c.comm == "ffmpeg" && c.cmdline.find("fps=5") != std::string::npos) return c.pid;
  return 0;
}

class FaultEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { media_ = new MediaServer(14); }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  std::unique_ptr<PtySession> start(std::vector<std::string> env = {}) {
    if (!fs::exists(libPath_))
      std::ofstream(libPath_) << "[{\"title\": \"test clip\", \"url\": \"" << media_->url() << "\"}]";
    // A drop file (DOOR32) names the caller; without one the door runs local.
    bool dropFile = std::any_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("DOOR32="); });
    env.push_back("VIDLARK_LIBRARY_PATH=" + libPath_);
    auto door = std::make_unique<PtySession>(dropFile ? std::vector<std::string>{} : std::vector<std::string>{"-L"}, env);
    answerProbes(*door, wavOnlyReports(), false);
    return door;
  }

  // Picks the clip from the library and waits until both a frame and a
  // sound segment have arrived: all four tools run. Offset where it began.
  std::size_t startPlaying(PtySession& door) {
    door.write("l\r");
    EXPECT_TRUE(door.waitFor("test clip", 30s));
    std::size_t from = door.output().size();
    door.write("1");
    EXPECT_TRUE(door.waitFor(kSixelFrame, 120s, from)) << door.log();
    EXPECT_TRUE(door.waitFor(kLoadBlob, 120s, from)) << door.log();
    return from;
  }

  // After the door's end: none of the processes it had started lives on,
  // nothing names the clip's server, no temporary directory is left.
  void expectNothingLeft(const PtySession& door, const std::vector<int>& started) {
    for (int pid : started) EXPECT_TRUE(eventually([&] { return !alive(pid); })) << "process " << pid << " survives";
    EXPECT_TRUE(eventually([] { return media_->processesUsing() == 0; })) << "a yt-dlp or ffmpeg survives";
    EXPECT_EQ(workEntries(door.tmp().path()), std::vector<std::string>{});
  }

  void quit(PtySession& door) {
    door.write("q\r");
    auto st = door.waitExit(60s);
    ASSERT_TRUE(st) << door.log();
    EXPECT_EQ(st->code, 0);
  }

  static inline MediaServer* media_ = nullptr;
  TempDir libDir_;
  std::string libPath_ = libDir_.file("streams.json");
};

TEST_F(FaultEndToEnd, CallerHangingUpMidPlaybackEndsTheDoorAndItsTools) {
  auto door = start();
  startPlaying(*door);
  auto started = descendantsOf(door->pid());
  // The video pair runs; the sound pair may already have fetched everything.
  ASSERT_GE(started.size(), 2u) << "yt-dlp and ffmpeg of the picture at least";

  door->hangUp();
  auto st = door->waitExit(60s);
  ASSERT_TRUE(st) << "the door keeps running after the hang-up\n" << door->log();
  EXPECT_EQ(st->signal, 0) << "killed by a signal";
  EXPECT_EQ(st->code, 0) << door->log();
  expectNothingLeft(*door, started);
}

class FaultSignal : public FaultEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(FaultSignal, MidPlaybackEndsTheDoorAndItsTools) {
  const int sig = GetParam();
  auto door = start();
  startPlaying(*door);
  auto tools = childrenOf(door->pid());
  int ytdlp = 0, ffmpeg = 0;
  for (const Child& c : tools) {
    ytdlp += c.cmdline.find("yt-dlp") != std::string::npos;
    ffmpeg += c.comm == "ffmpeg";
  }
  // The sound pair may already have fetched everything; the video pair runs.
  EXPECT_GE(ytdlp, 1);
  EXPECT_GE(ffmpeg, 1);
  auto started = descendantsOf(door->pid());

  ASSERT_EQ(kill(door->pid(), sig), 0);
  auto st = door->waitExit(60s);
  ASSERT_TRUE(st) << door->log();
  EXPECT_EQ(st->signal, 0) << "killed by a signal";
  EXPECT_EQ(st->code, 0);
  EXPECT_NE(door->log().find(strf("received signal %s,", sig == SIGTERM ? "terminated" : "hangup")), std::string::npos)
      << door->log();
  expectNothingLeft(*door, started);
}

INSTANTIATE_TEST_SUITE_P(Signals, FaultSignal, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGHUP"); });

struct KilledToolRow {
  const char* name;
  int (*find)(int door);
};

class FaultToolKilled : public FaultEndToEnd, public ::testing::WithParamInterface<KilledToolRow> {};

// yt-dlp killed: ffmpeg's input ends and so do the frames. ffmpeg killed: the
// frames end at once. Either way frames came before the failure, so there is
// no second attempt; the end of the frames ends the playback and the idle TV
// comes back.
TEST_P(FaultToolKilled, AfterFramesEndsThePlaybackWithoutRetry) {
  auto door = start();
  startPlaying(*door);
  int victim = GetParam().find(door->pid());
  ASSERT_NE(victim, 0) << "no " << GetParam().name << " among the door's children";
  auto started = descendantsOf(door->pid());
  std::size_t from = door->output().size();
  ASSERT_EQ(kill(victim, SIGKILL), 0);

  auto idle = door->waitFor("NO SIGNAL", 60s, from);
  ASSERT_TRUE(idle) << door->log();
  EXPECT_TRUE(door->waitFor(kPrompt, 30s, *idle));
  EXPECT_EQ(door->log().find("retrying"), std::string::npos) << door->log();
  EXPECT_NE(door->log().find("player: first frame"), std::string::npos);
  for (int pid : started) EXPECT_TRUE(eventually([&] { return !alive(pid); })) << "process " << pid << " survives";
  EXPECT_TRUE(eventually([] { return media_->processesUsing() == 0; }));
  EXPECT_TRUE(eventually([&] { return workEntries(door->tmp().path()).empty(); })) << "work directories removed";
  quit(*door);
  expectNothingLeft(*door, started);
}

INSTANTIATE_TEST_SUITE_P(VideoTools, FaultToolKilled,
                         ::testing::Values(KilledToolRow{"ffmpeg", videoFfmpeg}, KilledToolRow{"ytdlp", videoYtdlp}),
                         [](const auto& info) { return std::string(info.param.name); });

// yt-dlp dies before the first frame: the attempt fails, the player waits its
// pause and tries again, and the second attempt plays. The door's yt-dlp is a
// wrapper that holds the picture's download at a gate until the test opens it,
// so the kill lands before any frame.
TEST_F(FaultEndToEnd, YtdlpKilledBeforeTheFirstFrameIsRetried) {
  TempDir home;
  fs::create_directories(home.file(".local/bin"));
  auto real = platform::runToEnd({"sh", "-c", "command -v yt-dlp"});
  ASSERT_TRUE(real && real->status.success());
  std::string gate = home.file("gate"), wrapper = home.file(".local/bin/yt-dlp");
  std::ofstream(wrapper) << "#!/bin/sh\n"
                         << "case \" $* \" in *' bv*'*) while [ ! -e '" << gate << "' ]; do sleep 0.05; done ;; esac\n"
                         << "exec '" << trimSpace(real->out) << "' \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);

  auto door = start({"HOME=" + home.path()});
  door->write("l\r");
  ASSERT_TRUE(door->waitFor("test clip", 30s));
  std::size_t from = door->output().size();
  door->write("1");
  int held = 0;
  ASSERT_TRUE(eventually([&] { return (held = videoYtdlp(door->pid())) != 0; })) << door->log();
  ASSERT_EQ(kill(held, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return door->log().find("player: attempt 1/5 produced no frames") != std::string::npos; }))
      << door->log();
  EXPECT_EQ(door->output().find(kSixelFrame, from), std::string::npos);
  home.write("gate", "");

  ASSERT_TRUE(door->waitFor(kSixelFrame, 120s, from)) << door->log();
  EXPECT_EQ(door->log().find("attempt 2/5"), std::string::npos) << "the second attempt plays";
  auto started = descendantsOf(door->pid());
  door->write("q");
  EXPECT_TRUE(door->waitFor("NO SIGNAL", 60s, from));
  quit(*door);
  expectNothingLeft(*door, started);
}

// The clip's server stops answering mid-playback: the tools hang in their
// reads, and the stop key must still end the playback at once.
TEST_F(FaultEndToEnd, StopKeyStopsWhileTheServerStalls) {
  auto door = start();
  startPlaying(*door);
  auto started = descendantsOf(door->pid());
  Clock::duration took{};
  {
    ServerPaused stalled(media_->pid());
    std::this_thread::sleep_for(3s);  // past what the tools had buffered
    std::size_t from = door->output().size();
    auto pressed = Clock::now();
    door->write("q");
    auto idle = door->waitFor("NO SIGNAL", 30s, from);
    ASSERT_TRUE(idle) << door->log();
    took = door->arrivalOf(*idle) - pressed;
    for (int pid : started) EXPECT_TRUE(eventually([&] { return !alive(pid); })) << "process " << pid << " survives";
  }
  std::cout << "[ stall   ] stop key to idle TV: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  EXPECT_LT(took, 5s);  // a stalled server would hold it for the whole 30 s wait
  quit(*door);
  expectNothingLeft(*door, started);
}

struct CutRow {
  const char* name;
  std::string_view opener;  ///< how the string the connection ends in begins
};

class FaultHangUpInside : public FaultEndToEnd, public ::testing::WithParamInterface<CutRow> {};

// The connection ends while the door is inside one sixel image or one APC
// string of sound: the rest has nowhere to go.
TEST_P(FaultHangUpInside, EndsTheDoorAndItsTools) {
  const std::string_view opener = GetParam().opener;
  auto door = start();
  door->write("l\r");
  ASSERT_TRUE(door->waitFor("test clip", 30s));
  std::size_t from = door->output().size();
  door->hangUpWhen([from, opener](std::string_view out) {
    auto at = out.rfind(opener);
    return at != std::string_view::npos && at >= from && out.find("\033\\", at) == std::string_view::npos;
  });
  DescendantWatch tools(door->pid());
  door->write("1");
  auto st = door->waitExit(120s);
  ASSERT_TRUE(st) << "the door keeps running after the hang-up\n" << door->log();
  std::string out = door->output();
  auto begun = out.rfind(opener);
  ASSERT_NE(begun, std::string::npos) << "the string had begun";
  EXPECT_EQ(out.find("\033\\", begun), std::string::npos) << "the connection ended inside it";
  EXPECT_EQ(st->signal, 0) << "killed by a signal";
  EXPECT_EQ(st->code, 0) << door->log();
  expectNothingLeft(*door, tools.seen());
}

INSTANTIATE_TEST_SUITE_P(Strings, FaultHangUpInside,
                         ::testing::Values(CutRow{"SixelImage", kSixelFrame}, CutRow{"AudioBlob", kLoadBlob}),
                         [](const auto& info) { return std::string(info.param.name); });

// The connection ends as an error notice is being drawn; the door must not
// wait for a key that can never come.
TEST_F(FaultEndToEnd, CallerHangingUpMidNoticeEndsTheDoor) {
  std::ofstream(libPath_) << R"([{"title": "bad entry", "url": "-x"}])";
  auto door = start();
  door->write("l\r");
  ASSERT_TRUE(door->waitFor("bad entry", 30s));
  std::size_t from = door->output().size();
  door->hangUpWhen([from](std::string_view out) { return out.find("ERROR", from) != std::string_view::npos; });
  door->write("1");
  auto st = door->waitExit(60s);
  ASSERT_TRUE(st) << "the door keeps running after the hang-up\n" << door->log();
  EXPECT_EQ(st->signal, 0) << "killed by a signal";
  EXPECT_EQ(st->code, 0) << door->log();
  EXPECT_NE(door->log().find("library: refusing to play"), std::string::npos) << door->log();
}

// A TMPDIR that is a directory nobody, root included, may create anything
// in: the tools cannot get their work directories, so every attempt fails;
// the caller is told, the TV comes back and the door goes on.
TEST_F(FaultEndToEnd, TemporaryDirectoryNotWritable) {
  std::error_code ec;
  ASSERT_FALSE(fs::create_directory("/proc/vidlark-probe", ec)) << "/proc took a new directory";
  auto door = start({"TMPDIR=/proc"});
  door->write("l\r");
  ASSERT_TRUE(door->waitFor("test clip", 30s));
  std::size_t from = door->output().size();
  DescendantWatch tools(door->pid());
  door->write("1");
  auto notice = door->waitFor("press ENTER to continue", 120s, from);
  ASSERT_TRUE(notice) << door->stderrText();
  std::string shown = door->output(from);
  EXPECT_NE(shown.find("ERROR"), std::string::npos);
  EXPECT_EQ(shown.find(kSixelFrame), std::string::npos);
  door->write("\r");
  EXPECT_TRUE(door->waitFor(kPrompt, 30s, *notice));
  quit(*door);
  for (int pid : tools.seen()) EXPECT_TRUE(eventually([&] { return !alive(pid); })) << "process " << pid << " survives";
  EXPECT_EQ(media_->processesUsing(), 0);
}

// A TMPDIR below a regular file is no directory at all: the door and its
// tools work in the system's /tmp instead, and the playback goes on.
TEST_F(FaultEndToEnd, TemporaryDirectoryBelowAFileFallsBackToTmp) {
  std::string bad = libDir_.write("plain-file", "x") + "/tmp";
  auto door = start({"TMPDIR=" + bad});
  std::size_t from = startPlaying(*door);
  auto started = descendantsOf(door->pid());
  door->write("q");
  auto idle = door->waitFor("NO SIGNAL", 60s, from);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(door->waitFor(kPrompt, 30s, *idle));
  EXPECT_EQ(door->output(from).find("ERROR"), std::string::npos);
  quit(*door);
  for (int pid : started) EXPECT_TRUE(eventually([&] { return !alive(pid); })) << "process " << pid << " survives";
  EXPECT_TRUE(eventually([] { return media_->processesUsing() == 0; }));
}

struct LibraryFaultRow {
  const char* name;
  const char* notice;  ///< part of the text shown
  const char* logged;  ///< part of the log line that tells why (with the path, which the caller never sees)
};

class FaultLibrary : public FaultEndToEnd, public ::testing::WithParamInterface<LibraryFaultRow> {};

TEST_P(FaultLibrary, AddThatCannotBeSavedSaysSoAndLeavesTheFile) {
  const LibraryFaultRow& row = GetParam();
  // A library that reads but cannot be replaced: its name is so long that the
  // temporary file beside it exceeds the file system's name limit. A library
  // that cannot be read: a directory in its place.
  if (std::string(row.name) == "unsaveable") {
    libPath_ = libDir_.file(std::string(230, 'n') + ".json");
    std::ofstream(libPath_) << "[{\"title\": \"test clip\", \"url\": \"" << media_->url() << "\"}]";
  } else {
    fs::create_directories(libPath_);
    std::ofstream(fs::path(libPath_) / "inside") << "kept";
  }
  auto before = platform::readFile(libPath_);
  std::string drop = libDir_.write("door32.sys", "0\n0\n38400\nBBS\n1\nReal\nCaller\n90\n60\n1\n2\n");
  auto door = start({"DOOR32=" + drop});
  door->write("a\r");
  ASSERT_TRUE(door->waitFor("ADD: paste URL or video ID", 30s));
  std::size_t from = door->output().size();
  door->write(media_->url() + "\r");
  auto notice = door->waitFor("press ENTER to continue", 120s, from);
  ASSERT_TRUE(notice) << door->log();
  std::string shown = door->output(from);
  EXPECT_NE(shown.find("ERROR"), std::string::npos);
  EXPECT_NE(shown.find(row.notice), std::string::npos) << shown.substr(shown.find("ERROR"));
  EXPECT_EQ(shown.find("saved:"), std::string::npos);
  EXPECT_EQ(shown.find(libDir_.path()), std::string::npos);
  EXPECT_NE(door->log().find("library: add of \"" + media_->url() + "\" not saved - "), std::string::npos) << door->log();
  EXPECT_NE(door->log().find(row.logged), std::string::npos) << door->log();
  door->write("\r");
  EXPECT_TRUE(door->waitFor(kPrompt, 30s, *notice));
  quit(*door);

  auto after = platform::readFile(libPath_);
  EXPECT_EQ(before.has_value(), after.has_value());
  if (before && after) {
    EXPECT_EQ(*before, *after);
  }
  if (!before) {
    EXPECT_EQ(platform::readFile(libPath_ + "/inside").value_or(""), "kept");
  }
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(libDir_.path()))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{}) << "no temporary library file is left";
}

INSTANTIATE_TEST_SUITE_P(Library, FaultLibrary,
                         ::testing::Values(LibraryFaultRow{"unsaveable", "the library file could not be written", "too long"},
                                           LibraryFaultRow{"unreadable", "the library file cannot be read",
                                                           "could not be read"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vidlark::testing
