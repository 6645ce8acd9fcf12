// Faults from outside while the built door plays to a scripted SyncTERM with
// terminal audio: the caller hanging up, termination signals, a tool killed,
// a library that cannot be saved or read. After
// each one the door ends cleanly and leaves no process or file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "e2e/media_server.h"
#include "e2e/process_table.h"
#include "e2e/pty_session.h"
#include "e2e/terminal_bytes.h"
#include "platform/file.h"

namespace vidlark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::string_view kPrompt = "SEARCH / URL";
constexpr std::string_view kCTermReply = "\033[=67;84;101;114;109;1;316c";
constexpr std::string_view kSixelFrame = "\033[3;9H\033P0;0;8q";
constexpr std::string_view kLoadBlob = "SyncTERM:A;LoadBlob";

// Audio reports of a terminal that decodes WAV only.
std::string wavOnlyReports() {
  std::string r = "\033[=7;100;1n";
  for (auto [ma, mi] : {std::pair{1, 2}, {32, 100}, {32, 96}, {35, 130}})
    r += strf("\033[=7;101;%d;%d;%dn", ma, mi, ma == 1 ? 1 : 0);
  return r;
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
    EXPECT_TRUE(door->waitFor(kSixelQuery, 30s));
    door->write(kCTermReply);
    EXPECT_TRUE(door->waitFor(kAudioQuery, 30s));
    door->write(wavOnlyReports());
    EXPECT_TRUE(door->waitFor(kJXLQuery, 30s));
    door->write("\033[=1;0-n");
    EXPECT_TRUE(door->waitFor(kPrompt, 30s));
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

TEST_F(FaultEndToEnd, VideoFfmpegKilledAfterFramesEndsThePlaybackWithoutRetry) {
  auto door = start();
  startPlaying(*door);
  int video = 0;
  for (const Child& c : childrenOf(door->pid()))
    if (c.comm == "ffmpeg" && c.cmdline.find("fps=5") != std::string::npos) video = c.pid;
  ASSERT_NE(video, 0) << "no video ffmpeg among the door's children";
  auto started = descendantsOf(door->pid());
  std::size_t from = door->output().size();
  ASSERT_EQ(kill(video, SIGKILL), 0);

  // Frames came before the failure, so there is no second attempt; the end
  // of the frames ends the playback and the idle TV comes back.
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

struct LibraryFaultRow {
  const char* name;
  const char* notice;  ///< part of the text shown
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
                         ::testing::Values(LibraryFaultRow{"unsaveable", "too long"},
                                           LibraryFaultRow{"unreadable", "the library file cannot be read"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vidlark::testing
