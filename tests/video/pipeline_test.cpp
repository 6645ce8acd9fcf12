// The frame pipelines against the real ffmpeg, fed by a stand-in yt-dlp that
// sends a local clip to its standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/text.h"
#include "platform/file.h"
#include "platform/process.h"
#include <set>
#include "proc/registry.h"
#include "proc/tools.h"
#include "sixel/decoder.h"
#include "test_util.h"
#include "video/player.h"

namespace vidlark::video {
namespace {

namespace fs = std::filesystem;

// A writer that fails from the nth image on, or raises a stop at the nth;
// as a terminal, it may take each image for a while and answer the status
// request after it.
class FrameWriter : public Writer {
 public:
  Result<std::size_t> write(std::span<const std::uint8_t> d) override {
    std::string_view s(reinterpret_cast<const char*>(d.data()), d.size());
    bool image = s.starts_with("\033P") || s.starts_with("\033_");
    if (image) {
      ++images;
      if (failFrom > 0 && images >= failFrom) return fail("write: broken pipe");
      if (stopAt > 0 && images == stopAt && player) player->stop();
      if (takes > std::chrono::milliseconds(0)) std::this_thread::sleep_for(takes);
      if (answers && s.ends_with("\033\\\033[5n") && images != loseAnswerOf) player->control.statusAnswered();
    }
    out.append(s);
    return d.size();
  }
  std::string out;
  int images = 0;
  int failFrom = 0;
  int stopAt = 0;
  bool answers = false;
  int loseAnswerOf = 0;  // the image whose answer never comes
  std::chrono::milliseconds takes{0};
  Player* player = nullptr;
};

// One clip serves the whole suite, while the yt-dlp path is swapped by each test and put back
// afterwards. The tests compare the count of active commands with the one taken in SetUp to see
// that no tool stays registered.
class PipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir;
    auto made = platform::runToEnd({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v", "libx264", "-pix_fmt",
                                    "yuv420p", "-f", "mpegts", dir_->file("clip.ts")});
    ASSERT_TRUE(made && made->status.success());
  }
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override {
    // The tool paths outlive a single test, so the old one is kept for TearDown.
    oldYtdlp_ = proc::ytdlpPath();
    baseline_ = proc::activeCmdCount();
  }
  void TearDown() override { proc::setToolPaths(oldYtdlp_, proc::ffmpegPath()); }

  // The stand-in records its arguments and runs body.
  void standIn(const std::string& body) {
    std::string script = dir_->file("yt-dlp-" + std::to_string(++scripts_));
    // The stream is a temporary and closes at the end of this statement, so the script is complete
    // before it is run. Arguments are recorded one per line for argv().
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dir_->file("argv") << "'\n" << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    proc::setToolPaths(script, proc::ffmpegPath());
  }
  std::string clip() const { return dir_->file("clip.ts"); }
  std::string argv() const { return platform::readFile(dir_->file("argv")).value_or(""); }

  static inline testing::TempDir* dir_ = nullptr;
  std::string oldYtdlp_;
  std::size_t baseline_ = 0;
  int scripts_ = 0;
  std::mutex mu_;
};

TEST_F(PipelineTest, SixelFramesAreAddressedSizedAndDecodable) {
  standIn("exec cat '" + clip() + "'");
  FrameWriter w;
  Player p(w, mu_, "https://example.invalid/watch?v=abc", false);
  testing::LogCapture log;
  AttemptResult r = runOnceSixel(p);
  EXPECT_FALSE(r.error) << r.error->message;
  EXPECT_GE(r.frames, 9);  // 2 s at 5 frames per second
  EXPECT_LE(r.frames, 11);
  EXPECT_EQ(argv(), "--no-warnings\n--quiet\n-f\nbv*[height<=480][vcodec^=avc1][protocol^=http]/bv*[height<=480]/"
                    "b[height<=480]/wv*[height>480]/wv*/w\n-o\n-\nhttps://example.invalid/watch?v=abc\n");
  EXPECT_TRUE(log.has("pipeline: yt-dlp | ffmpeg vf=fps=5,scale=440:320:flags=bicubic"));
  // Each frame: the cursor address, then the whole image in one write.
  // (std::regex recurses per character and cannot take 100 kB images.)
  const std::string head = "\033[3;9H\033P0;0;8q\"1;1;440;320#1;2;";
  int images = 0;
  for (std::size_t at = 0; at < w.out.size(); ++images) {
    ASSERT_EQ(w.out.compare(at, head.size(), head), 0) << "frame " << images;
    auto st = w.out.find("\033\\", at);
    ASSERT_NE(st, std::string::npos);
    ASSERT_EQ(w.out.find('\033', at + head.size()), st);  // nothing else inside the image
    at = st + 2;
  }
  EXPECT_EQ(images, r.frames);
  auto first = w.out.find("\033P");
  auto img = sixel::decode(std::string_view(w.out).substr(first, w.out.find("\033\\", first) + 2 - first));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 440);
  EXPECT_EQ(img->height, 320);
  EXPECT_EQ(proc::activeCmdCount(), baseline_);
}

std::size_t countOf(const std::string& hay, std::string_view needle) {
  std::size_t n = 0;
  for (auto p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// The line's account in the player's log line: pictures shown and frames dropped.
std::pair<int, int> lineAccount(const testing::LogCapture& log) {
  for (const auto& l : log.lines()) {
    auto at = l.find(" pictures, ");
    auto dropped = l.find(" frames dropped)");
    if (!l.starts_with("player: line: ") || at == std::string::npos || dropped == std::string::npos) continue;
    auto open = l.rfind('(', at);
    auto comma = l.rfind(", ", dropped);
    return {std::stoi(l.substr(open + 1, at - open - 1)), std::stoi(l.substr(comma + 2, dropped - comma - 2))};
  }
  return {-1, -1};
}

// A terminal that answers at once: every frame, each followed by a status
// request, as fast as the clock allows.
TEST_F(PipelineTest, AnsweringTerminalGetsEveryFrameWithARequestAfterEach) {
  standIn("exec cat '" + clip() + "'");
  FrameWriter w;
  Player p(w, mu_, "u", false);
  p.statusReports = true;
  w.player = &p;
  w.answers = true;
  testing::LogCapture log;
  ASSERT_TRUE(p.run());
  EXPECT_GE(w.images, 9);  // 2 s at 5 frames a second
  EXPECT_LE(w.images, 11);
  const auto n = static_cast<std::size_t>(w.images);
  EXPECT_EQ(countOf(w.out, "\033\\\033[5n"), n) << "right after each picture";
  EXPECT_EQ(countOf(w.out, "\033[5n"), n);
  EXPECT_EQ(p.control.flow().unanswered, 0);
  EXPECT_EQ(lineAccount(log), std::pair(w.images, 0));
}

// A terminal that takes 0.6 s for each picture: the clock runs on, so about
// one frame in three is shown, the rest dropped unencoded.
TEST_F(PipelineTest, SlowTerminalGetsFewerFramesInTime) {
  standIn("exec cat '" + clip() + "'");
  FrameWriter w;
  Player p(w, mu_, "u", false);
  p.statusReports = true;
  w.player = &p;
  w.answers = true;
  w.takes = std::chrono::milliseconds(600);
  testing::LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(p.run());
  const auto took = std::chrono::steady_clock::now() - started;
  const auto [shown, dropped] = lineAccount(log);
  EXPECT_GE(shown, 3);
  EXPECT_LE(shown, 6);
  EXPECT_GE(shown + dropped, 9) << "each frame shown or dropped";
  EXPECT_LE(shown + dropped, 11);
  EXPECT_EQ(w.images, shown);
  EXPECT_LT(took, std::chrono::seconds(5)) << "2 s of video, not 10 frames of 0.6 s";
}

std::size_t logCount(const testing::LogCapture& log, std::string_view prefix, std::string_view suffix) {
  std::size_t n = 0;
  for (const auto& l : log.lines()) n += l.starts_with(prefix) && l.ends_with(suffix);
  return n;
}

// A terminal that answered at start-up and then stays silent: after three
// answers taken as lost every frame goes out as to a terminal that never
// answered.
TEST_F(PipelineTest, TerminalFallingSilentGetsEveryFrameAfterThreeSilences) {
  standIn("exec cat '" + clip() + "'");
  FrameWriter w;
  Player p(w, mu_, "u", false);
  p.statusReports = true;
  p.statusSilence = std::chrono::milliseconds(300);
  w.player = &p;
  testing::LogCapture log;
  ASSERT_TRUE(p.run());
  // Frames are dropped only while the window is shut: three times 0.3 s
  // of 0.2 s frames.
  const auto [shown, dropped] = lineAccount(log);
  EXPECT_EQ(w.images, shown);
  EXPECT_LE(dropped, 6);
  EXPECT_GE(shown + dropped, 9);
  EXPECT_EQ(countOf(w.out, "\033[5n"), 3u) << "only the first three pictures asked";
  EXPECT_FALSE(p.statusReports);
  EXPECT_EQ(logCount(log, "player: no answer to a status request for ", " s; taken as lost"), 2u);
  EXPECT_EQ(logCount(log, "player: no answer to a status request for ", " s, three in a row; every frame goes out from now"), 1u)
      << ::testing::PrintToString(log.lines());
}

// One answer lost on the way costs one silence; the pictures go on paced by
// the answers. (A terminal that takes 0.3 s a picture: one on the way at a
// time, so the lost answer holds the next picture.)
TEST_F(PipelineTest, ALostAnswerCostsOneSilenceNotThePacing) {
  standIn("exec cat '" + clip() + "'");
  FrameWriter w;
  Player p(w, mu_, "u", false);
  p.statusReports = true;
  p.statusSilence = std::chrono::milliseconds(300);
  w.player = &p;
  w.answers = true;
  w.loseAnswerOf = 2;
  w.takes = std::chrono::milliseconds(300);
  testing::LogCapture log;
  ASSERT_TRUE(p.run());
  EXPECT_TRUE(p.statusReports);
  EXPECT_EQ(logCount(log, "player: no answer to a status request for ", " s; taken as lost"), 1u)
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(countOf(w.out, "\033\\\033[5n"), static_cast<std::size_t>(w.images)) << "every picture asked";
  EXPECT_GE(w.images, 3);
  EXPECT_EQ(p.control.flow().unanswered, 0);
}

TEST_F(PipelineTest, StopEndsAtTheNextFrameBoundary) {
  standIn("exec cat '" + clip() + "'");
  FrameWriter w;
  Player p(w, mu_, "u", false);
  w.player = &p;
  // The stop comes during the second image's write. That frame is finished and counted, and no
  // third one follows.
  w.stopAt = 2;
  testing::LogCapture log;
  AttemptResult r = runOnceSixel(p);
  EXPECT_EQ(r.frames, 2);
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(log.has("player: stopped after 2 frames"));
  EXPECT_EQ(proc::activeCmdCount(), baseline_);
}

// The source sends a little and then nothing, holding its pipe open: the
// pipeline sits in a frame read that only the tools' end can finish.
TEST_F(PipelineTest, StopWhileTheSourceStallsEndsTheAttemptAtOnce) {
  standIn("head -c 60000 '" + clip() + "'; exec sleep 600");
  FrameWriter w;
  Player p(w, mu_, "u", false);
  testing::LogCapture log;
  // The attempt blocks, so it needs its own thread. The future is declared last and is destroyed
  // first, and its destructor waits, so the thread cannot outlive the objects it refers to.
  auto run = std::async(std::launch::async, [&] { return runOnceSixel(p); });
  ASSERT_EQ(run.wait_for(std::chrono::seconds(3)), std::future_status::timeout) << "the stall holds the attempt";
  auto raised = std::chrono::steady_clock::now();
  p.stop();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto took = std::chrono::steady_clock::now() - raised;
  AttemptResult r = run.get();
  EXPECT_FALSE(r.error) << r.error->message;
  // How many frames come out of the partial clip isn't fixed, so the expected line uses the count
  // returned.
  EXPECT_TRUE(log.has(strf("player: stopped after %d frames", r.frames)));
  EXPECT_LT(took, std::chrono::seconds(10)) << "ended by the stop, not by the stand-in's sleep";
  EXPECT_EQ(proc::activeCmdCount(), baseline_);
}

TEST_F(PipelineTest, FailedWriteEndsQuietlyCountingTheFrame) {
  standIn("exec cat '" + clip() + "'");
  FrameWriter w;
  // The third image fails: two are stored in out, but the attempt reports 3 frames and no error.
  w.failFrom = 3;
  Player p(w, mu_, "u", false);
  testing::LogCapture log;
  AttemptResult r = runOnceSixel(p);
  EXPECT_EQ(r.frames, 3);
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(log.has("player: write failed (write: broken pipe), stopping after 3 frames"));
}

TEST_F(PipelineTest, NothingDownloadedGivesYtdlpsErrorLineAndItsKind) {
  standIn("echo 'ERROR: [youtube] abc: Video unavailable' >&2; exit 1");
  FrameWriter w;
  Player p(w, mu_, "u", false);
  testing::LogCapture log;
  AttemptResult r = runOnceSixel(p);
  EXPECT_EQ(r.frames, 0);
  ASSERT_TRUE(r.error);
  // yt-dlp's line alone: ffmpeg's complaint about its empty input is noise.
  EXPECT_EQ(r.error->message, "Video unavailable");
  EXPECT_EQ(r.error->kind, ErrorKind::permanent);
  EXPECT_EQ(w.images, 0);
}

TEST_F(PipelineTest, MissingYtdlpIsAStartError) {
  proc::setToolPaths(dir_->file("no-such-yt-dlp"), proc::ffmpegPath());
  FrameWriter w;
  Player p(w, mu_, "u", false);
  AttemptResult r = runOnceSixel(p);
  ASSERT_TRUE(r.error);
  // The rest of the message is the reason for the failed start, which varies by system, so only
  // the prefix is compared.
  EXPECT_TRUE(r.error->message.starts_with("yt-dlp start: ")) << r.error->message;
  EXPECT_EQ(proc::activeCmdCount(), baseline_);
}

TEST_F(PipelineTest, JxlFramesTravelAsPositionedBase64BlobsAndTheDirectoryGoes) {
  standIn("exec cat '" + clip() + "'");
  FrameWriter w;
  Player p(w, mu_, "u", true);
  ASSERT_EQ(p.fps, 10);
  // What the pipeline leaves is looked for in a temporary directory of this
  // test's own: other tests make and remove theirs in the shared one meanwhile.
  testing::PrivateTempDir tmp;
  ASSERT_EQ(platform::tempDir(), tmp.path());
  testing::LogCapture log;
  AttemptResult r = runOnceJXL(p);
  EXPECT_FALSE(r.error) << r.error->message;
  EXPECT_GE(r.frames, 18);  // 2 s at 10 frames per second
  EXPECT_LE(r.frames, 21);
  const std::string head = "\033_SyncTERM:C;DrawJXLBlob;DX=64;DY=32;";
  int blobs = 0;
  std::string b64;
  for (std::size_t at = 0; at < w.out.size(); ++blobs) {
    // No cursor address or anything else between the commands.
    ASSERT_EQ(w.out.compare(at, head.size(), head), 0) << "frame " << blobs;
    auto st = w.out.find("\033\\", at);
    ASSERT_NE(st, std::string::npos);
    std::string body = w.out.substr(at + head.size(), st - at - head.size());
    ASSERT_EQ(body.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    ASSERT_EQ(body.size() % 4, 0u);
    if (b64.empty()) b64 = body;
    at = st + 2;
  }
  EXPECT_EQ(blobs, r.frames);
  // The first frame decodes to a 440x320 picture.
  testing::TempDir out;
  auto decoded = platform::runToEnd({"sh", "-c",
                                     "echo '" + b64 + "' | base64 -d > '" + out.file("f.jxl") + "' && djxl '" +
                                         out.file("f.jxl") + "' '" + out.file("f.ppm") + "' 2>/dev/null && head -c 15 '" +
                                         out.file("f.ppm") + "'"});
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->out.starts_with("P6\n440 320\n")) << decoded->out;
  for (const std::string& name : tmp.entries())
    EXPECT_TRUE(name.starts_with("vidlark-test-")) << "left behind: " << name;
  bool firstLogged = false;
  for (const auto& l : log.lines()) firstLogged |= l.starts_with("player: first frame ffmpeg produced (jxl, ");
  EXPECT_TRUE(firstLogged);
  EXPECT_EQ(proc::activeCmdCount(), baseline_);
}

}  // namespace
}  // namespace vidlark::video
