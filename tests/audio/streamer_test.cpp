#include "audio/streamer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "audio/codec.h"
#include "audio_test_tools.h"
#include "proc/registry.h"

namespace vidlark::audio {
namespace {

using namespace std::chrono_literals;
using namespace testtools;
namespace fs = std::filesystem;

constexpr const char* kURL = "https://video.example/watch?v=abcdefghijk";
constexpr std::string_view kFrame = "<frame>";

AudioCodec row(const std::string& name, double segDur = 0) {
  for (AudioCodec c : audioCodecs())
    if (c.name == name) {
      if (segDur > 0) c.segDur = segDur;
      return c;
    }
  return {};
}

// The caller's connection. Every write dwells a moment, so two writers that
// do not share the output lock overlap and are caught.
class Terminal : public Writer {
 public:
  /// Called inside each write, with the written text.
  std::function<void(std::string_view)> onWrite;

  Result<std::size_t> write(std::span<const std::uint8_t> d) override {
    if (busy_.exchange(true)) overlaps_++;
    std::string_view text(reinterpret_cast<const char*>(d.data()), d.size());
    if (onWrite) onWrite(text);
    std::this_thread::sleep_for(200us);
    {
      std::lock_guard lk(mu_);
      out_.append(text);
    }
    busy_ = false;
    return d.size();
  }
  std::string text() const {
    std::lock_guard lk(mu_);
    return out_;
  }
  int overlaps() const { return overlaps_; }

 private:
  mutable std::mutex mu_;
  std::string out_;
  std::atomic<bool> busy_{false};
  std::atomic<int> overlaps_{0};
};

struct Segment {
  int slot = 0;
  std::string file;  // the decoded blob
};

// What the terminal received, checked for its shape: the channel's level
// first, each LoadBlob directly followed by the Queue of its slot on channel
// 2, and at most one Flush, at the very end.
struct Received {
  std::vector<Segment> segments;
  std::vector<std::string> volumes;  ///< the Volume commands, in order
  std::string first;                 ///< the first command
  int flushes = 0;
  bool flushLast = false;
  std::vector<std::string> faults;
};

constexpr std::string_view kFileLevel = "SyncTERM:A;Volume;C=2;V=0dB";

// "prefix" then a decimal number, then rest; the number, or -1.
int numberAfter(std::string_view token, std::string_view prefix, std::string_view& rest) {
  if (!token.starts_with(prefix)) return -1;
  token.remove_prefix(prefix.size());
  std::size_t digits = 0;
  while (digits < token.size() && token[digits] >= '0' && token[digits] <= '9') ++digits;
  if (digits == 0 || digits > 6) return -1;
  rest = token.substr(digits);
  return std::stoi(std::string(token.substr(0, digits)));
}

Received parse(const std::string& out) {
  Received r;
  std::vector<std::string_view> tokens;
  std::string_view all(out);
  for (std::size_t at = 0; at < all.size();) {
    if (all.substr(at).starts_with(kFrame)) {
      tokens.push_back(kFrame);
      at += kFrame.size();
    } else if (all.substr(at).starts_with("\033_")) {
      auto end = all.find("\033\\", at);
      if (end == std::string_view::npos) {
        r.faults.push_back("unterminated command");
        break;
      }
      tokens.push_back(all.substr(at + 2, end - at - 2));
      at = end + 2;
    } else {
      r.faults.push_back("stray byte at " + std::to_string(at));
      break;
    }
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string_view rest;
    if (tokens[i] == kFrame) continue;
    if (r.first.empty()) r.first = tokens[i];
    if (tokens[i].starts_with("SyncTERM:A;Volume;")) {
      r.volumes.emplace_back(tokens[i]);
      r.flushLast = false;
      continue;
    }
    if (tokens[i] == "SyncTERM:A;Flush;C=2") {
      r.flushes++;
      r.flushLast = true;
      continue;
    }
    r.flushLast = false;
    int slot = numberAfter(tokens[i], "SyncTERM:A;LoadBlob;S=", rest);
    if (slot >= 0 && rest.starts_with(";")) {
      Segment s{slot, ""};
      auto file = decodeBase64(rest.substr(1));
      if (!file) r.faults.push_back("blob is not base64");
      else s.file = std::move(*file);
      std::string_view after;
      if (i + 1 >= tokens.size() || numberAfter(tokens[i + 1], "SyncTERM:A;Queue;C=2;S=", after) != slot ||
          !after.empty())
        r.faults.push_back("LoadBlob of slot " + std::to_string(slot) + " not directly followed by its Queue");
      else ++i;
      r.segments.push_back(std::move(s));
      continue;
    }
    r.faults.push_back("unexpected command " + std::string(tokens[i].substr(0, 40)));
  }
  return r;
}

class AudioStreamerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* t = std::getenv("TMPDIR")) oldTmp_ = t;
    setenv("TMPDIR", tmpRoot.path().c_str(), 1);
    baseline_ = proc::activeCmdCount();
  }
  void TearDown() override {
    if (oldTmp_) setenv("TMPDIR", oldTmp_->c_str(), 1);
    else unsetenv("TMPDIR");
  }

  std::string clip(double seconds) {
    std::string path = media.file("clip" + std::to_string(seconds) + ".mka");
    if (!fs::exists(path)) makeClip(path, seconds);
    return path;
  }

  /// The streamer's working directories now present.
  std::vector<std::string> audioDirs() const {
    std::vector<std::string> dirs;
    for (const auto& e : fs::directory_iterator(tmpRoot.path()))
      if (e.path().filename().string().starts_with("vidlark-audio-")) dirs.push_back(e.path().string());
    return dirs;
  }

  /// Runs a streamer to its end in a task, with a generous deadline.
  void run(const AudioCodec& codec, std::chrono::milliseconds retryPause = 20ms) {
    AudioStreamer s(term, mu, kURL, codec, stop);
    s.setRetryPause(retryPause);
    auto done = std::async(std::launch::async, [&] { s.run(); });
    ASSERT_EQ(done.wait_for(120s), std::future_status::ready) << "streamer did not end";
  }

  /// Checks that every way out left nothing behind: no working directory, no
  /// registered tool, no stand-in yt-dlp still alive.
  void expectCleanEnd() {
    EXPECT_TRUE(audioDirs().empty());
    EXPECT_EQ(proc::activeCmdCount(), baseline_);
    if (tools.ytdlpRuns() > 0) {
      EXPECT_TRUE(eventually([&] { return processGone(tools.ytdlpPid()); }));
    }
  }

  int countLog(const std::string& line) const {
    int n = 0;
    for (const auto& l : log.lines()) n += l == line;
    return n;
  }

  testing::TempDir tmpRoot;  // made before TMPDIR points into it
  testing::TempDir media;
  StandInTools tools;
  std::mutex mu;
  Terminal term;
  term::StopSignal stop;
  testing::LogCapture log;
  std::size_t baseline_ = 0;  // registered tools before the test

 private:
  std::optional<std::string> oldTmp_;
};

// Each table row's encoding, cut into half-second pieces so the pacing keeps
// the test short, while a "video" writes frames under the same lock.
class AudioStreamerCodecTest : public AudioStreamerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AudioStreamerCodecTest, BlobsAreFilesOfTheCodecQueuedOnChannel2) {
  const struct {
    const char* name;
    const char* format;
    const char* codecName;
    const char* rate;
  } expect[] = {{"wav", "wav", "pcm_s16le", "44100"},
                {"opus", "ogg", "opus", "48000"},
                {"vorbis", "ogg", "vorbis", "44100"},
                {"mp3", "mp3", "mp3", "44100"}};
  const auto& want = *std::find_if(std::begin(expect), std::end(expect),
                                   [&](const auto& e) { return std::string(e.name) == GetParam(); });
  tools.ytdlpCats(clip(1.7));
  std::atomic<bool> videoOn{true};
  std::thread video([&] {
    while (videoOn) {
      {
        std::lock_guard lk(mu);
        put(term, kFrame);
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  run(row(GetParam(), 0.5));
  videoOn = false;
  video.join();

  EXPECT_EQ(term.overlaps(), 0) << "a write was made without the output lock";
  Received r = parse(term.text());
  EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
  EXPECT_EQ(r.first, kFileLevel) << "the film plays at its file's level";
  EXPECT_EQ(r.volumes, std::vector<std::string>{std::string(kFileLevel)});
  EXPECT_EQ(r.flushes, 0) << "the sound ran out by itself: what is queued plays out";
  EXPECT_TRUE(log.has("audio: the queued sound plays out"));
  ASSERT_GE(r.segments.size(), 3u);
  double total = 0;
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    EXPECT_EQ(r.segments[i].slot, 8 + static_cast<int>(i % 8));
    std::string f = media.write(std::string("seg.") + row(GetParam()).ext, r.segments[i].file);
    auto info = probe(f);
    EXPECT_EQ(info["format_name"], want.format) << "segment " << i;
    EXPECT_EQ(info["codec_name"], want.codecName) << "segment " << i;
    EXPECT_EQ(info["sample_rate"], want.rate) << "segment " << i;
    EXPECT_EQ(info["channels"], "2") << "segment " << i;
    total += std::atof(info["duration"].c_str());
  }
  EXPECT_NEAR(total, 1.7, 0.35);
  EXPECT_TRUE(log.has("audio: ended after " + std::to_string(r.segments.size()) + " chunks"));
  expectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(AudioCodecs, AudioStreamerCodecTest, ::testing::Values("wav", "opus", "vorbis", "mp3"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(AudioStreamerTest, ToolsGetTheirExactArguments) {
  tools.ytdlpCats(clip(0.4));
  run(row("wav"));
  EXPECT_EQ(tools.ytdlpArgs(),
            (std::vector<std::string>{"--no-warnings", "--quiet", "-f", "bestaudio/best", "-o", "-", kURL}));
  auto f = tools.ffmpegArgs();
  ASSERT_EQ(f.size(), 20u);
  EXPECT_EQ(std::vector<std::string>(f.begin(), f.end() - 1),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-i", "pipe:0", "-ar", "44100", "-ac", "2",
                                      "-c:a", "pcm_s16le", "-f", "segment", "-segment_format", "wav", "-segment_time",
                                      "1.500", "-reset_timestamps", "1"}));
  EXPECT_EQ(fs::path(f.back()).filename(), "chunk%05d.wav");
  EXPECT_TRUE(fs::path(f.back()).parent_path().filename().string().starts_with("vidlark-audio-"));
  EXPECT_EQ(fs::path(f.back()).parent_path().parent_path(), fs::path(tmpRoot.path()));
}

TEST_F(AudioStreamerTest, ShortAudioIsOneSegmentInSlot8) {
  tools.ytdlpCats(clip(0.4));
  run(row("wav"));
  Received r = parse(term.text());
  EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
  ASSERT_EQ(r.segments.size(), 1u);
  EXPECT_EQ(r.segments[0].slot, 8);
  EXPECT_NEAR(std::atof(probe(media.write("one.wav", r.segments[0].file))["duration"].c_str()), 0.4, 0.1);
  EXPECT_EQ(r.flushes, 0);
  EXPECT_TRUE(log.has("audio: ended after 1 chunks"));
  EXPECT_EQ(countLog("audio: attempt 1/5 produced no chunks, retrying"), 0);
  expectCleanEnd();
}

// Many short segments: slots wrap from 15 to 8, no segment goes out before
// its pacing time, and no finished segment's file outlives its sending.
TEST_F(AudioStreamerTest, SlotsCyclePacingHoldsAndSentFilesGo) {
  const double seg = 0.2;
  tools.ytdlpCats(clip(3.1));
  std::vector<std::chrono::steady_clock::duration> sentAt;
  std::vector<std::string> leftovers;
  const auto t0 = std::chrono::steady_clock::now();
  term.onWrite = [&](std::string_view text) {
    if (!text.starts_with("\033_SyncTERM:A;LoadBlob")) return;
    const int k = static_cast<int>(sentAt.size());
    sentAt.push_back(std::chrono::steady_clock::now() - t0);
    for (const auto& d : audioDirs())
      for (const auto& e : fs::directory_iterator(d)) {
        int index = std::atoi(e.path().filename().string().c_str() + 5);  // "chunk%05d"
        if (index <= k) leftovers.push_back(e.path().filename().string() + " while sending " + std::to_string(k));
      }
  };
  run(row("wav", seg));
  Received r = parse(term.text());
  EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
  ASSERT_GE(r.segments.size(), 15u);
  for (std::size_t i = 0; i < r.segments.size(); ++i) EXPECT_EQ(r.segments[i].slot, 8 + static_cast<int>(i % 8));
  EXPECT_TRUE(leftovers.empty()) << ::testing::PrintToString(leftovers);
  for (std::size_t k = 3; k < sentAt.size(); ++k)
    EXPECT_GE(sentAt[k] + 1ms, std::chrono::duration_cast<std::chrono::nanoseconds>((k - 2) * seg * 1s))
        << "segment " << k << " went out before its time";
  EXPECT_EQ(r.flushes, 0);
  expectCleanEnd();
}

// yt-dlp takes its time to deliver anything, as it does over a real
// network: the segments finished meanwhile must not all go out at once.
// The pacing counts from the first segment sent.
TEST_F(AudioStreamerTest, SlowStartDoesNotReleaseABurst) {
  const double seg = 0.2;
  tools.setYtdlpBody("sleep 1.5; exec cat '" + clip(2.1) + "'");
  std::vector<std::chrono::steady_clock::time_point> sentAt;
  term.onWrite = [&](std::string_view text) {
    if (text.starts_with("\033_SyncTERM:A;LoadBlob")) sentAt.push_back(std::chrono::steady_clock::now());
  };
  run(row("wav", seg));
  ASSERT_GE(sentAt.size(), 8u);
  for (std::size_t k = 3; k < sentAt.size(); ++k)
    EXPECT_GE(sentAt[k] - sentAt[0] + 1ms, std::chrono::duration_cast<std::chrono::nanoseconds>((k - 2) * seg * 1s))
        << "segment " << k << " went out in a burst";
  expectCleanEnd();
}

// The stop arrives while the streamer waits for the pacing time of the
// fourth segment: three were sent, then only the Flush.
TEST_F(AudioStreamerTest, StopDuringPacingFlushesAndCleansUp) {
  tools.ytdlpCats(clip(20));
  int blobs = 0;
  term.onWrite = [&](std::string_view text) {
    if (text.starts_with("\033_SyncTERM:A;LoadBlob") && ++blobs == 3) stop.raise();
  };
  run(row("wav"));
  Received r = parse(term.text());
  EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
  EXPECT_EQ(r.segments.size(), 3u);
  EXPECT_EQ(r.first, kFileLevel);
  EXPECT_EQ(r.flushes, 1) << "a stop cuts the queued sound at once";
  EXPECT_TRUE(r.flushLast);
  EXPECT_EQ(tools.ytdlpRuns(), 1);
  for (const auto& l : log.lines()) EXPECT_FALSE(l.starts_with("audio: attempt")) << l;
  expectCleanEnd();
}

TEST_F(AudioStreamerTest, StopWhileWaitingForTheFirstSegment) {
  tools.setYtdlpBody("exec sleep 600");
  std::thread stopper([&] {
    eventually([&] { return tools.ytdlpRuns() == 1; });
    std::this_thread::sleep_for(300ms);
    stop.raise();
  });
  run(row("wav"), 60s);
  stopper.join();
  EXPECT_EQ(term.text(), "\033_SyncTERM:A;Volume;C=2;V=0dB\033\\\033_SyncTERM:A;Flush;C=2\033\\");
  EXPECT_TRUE(log.has("audio: ended after 0 chunks"));
  EXPECT_EQ(countLog("audio: attempt 1/5 produced no chunks, retrying"), 1);
  EXPECT_EQ(tools.ytdlpRuns(), 1);
  expectCleanEnd();
}

TEST_F(AudioStreamerTest, FiveEmptyAttemptsThenFlush) {
  tools.setYtdlpBody("echo 'ERROR: video unavailable' >&2; exit 1");
  run(row("opus"));
  EXPECT_EQ(term.text(), "\033_SyncTERM:A;Volume;C=2;V=0dB\033\\\033_SyncTERM:A;Flush;C=2\033\\");
  EXPECT_EQ(tools.ytdlpRuns(), 5);
  for (int a = 1; a <= 4; ++a) EXPECT_EQ(countLog(strf("audio: attempt %d/5 produced no chunks, retrying", a)), 1);
  EXPECT_EQ(countLog("audio: attempt 5/5 produced no chunks, retrying"), 0);
  EXPECT_EQ(countLog("audio: ended after 0 chunks"), 5);
  // Logged by the reaping tasks, so possibly after run has returned.
  EXPECT_TRUE(eventually([&] { return countLog("audio: yt-dlp stderr: ERROR: video unavailable") == 5; }));
  expectCleanEnd();
}

// Attempts that cannot even start: each logs its reason, all five are made,
// and the Flush still ends the stream.
TEST_F(AudioStreamerTest, StartFailuresAreLoggedAndRetried) {
  const struct {
    const char* name;
    std::function<void()> breakIt;
    std::string logPrefix;
  } cases[] = {
      {"no yt-dlp", [&] { proc::setToolPaths(tools.dir().file("missing-yt-dlp"), tools.ffmpegPath()); },
       "audio: yt-dlp start: "},
      {"no ffmpeg", [&] { proc::setToolPaths(tools.ytdlpPath(), tools.dir().file("missing-ffmpeg")); },
       "audio: ffmpeg start: "},
      // A directory where nobody, not even root, can make another.
      {"no temporary directory", [&] { setenv("TMPDIR", "/proc", 1); }, "audio: mkdtemp: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    term::StopSignal fresh;
    Terminal t;
    c.breakIt();
    AudioStreamer s(t, mu, kURL, row("wav"), fresh);
    s.setRetryPause(10ms);
    testing::LogCapture lines;
    s.run();
    int failures = 0;
    for (const auto& l : lines.lines()) failures += l.starts_with(c.logPrefix);
    EXPECT_EQ(failures, 5) << ::testing::PrintToString(lines.lines());
    EXPECT_EQ(t.text(), "\033_SyncTERM:A;Volume;C=2;V=0dB\033\\\033_SyncTERM:A;Flush;C=2\033\\");
    proc::setToolPaths(tools.ytdlpPath(), tools.ffmpegPath());
    setenv("TMPDIR", tmpRoot.path().c_str(), 1);
    EXPECT_TRUE(audioDirs().empty());
    EXPECT_EQ(proc::activeCmdCount(), baseline_);
  }
}

TEST_F(AudioStreamerTest, EmptyCodecDoesNothing) {
  tools.ytdlpCats(clip(0.4));
  run(AudioCodec{});
  EXPECT_EQ(term.text(), "");
  EXPECT_EQ(tools.ytdlpRuns(), 0);
  EXPECT_TRUE(fs::is_empty(tmpRoot.path()));
  EXPECT_TRUE(log.lines().empty());
}

// The caller pauses and seeks while the sound streams. The test plays the
// picture's part: it reports the position of the frame shown to the control.
class AudioStreamerControlTest : public AudioStreamerTest {
 protected:
  struct Event {
    bool flush = false;
    std::string file;  ///< a LoadBlob's decoded segment
  };

  void SetUp() override {
    AudioStreamerTest::SetUp();
    term.onWrite = [this](std::string_view text) {
      std::lock_guard lk(eventsMu_);
      if (text == "\033_SyncTERM:A;Flush;C=2\033\\") {
        events_.push_back({true, ""});
      } else if (text.starts_with("\033_SyncTERM:A;Volume;")) {
        volumes_.emplace_back(text);
      } else if (text.starts_with("\033_SyncTERM:A;LoadBlob;S=")) {
        auto semi = text.find(';', 24), end = text.find("\033\\");
        auto file = decodeBase64(text.substr(semi + 1, end - semi - 1));
        events_.push_back({false, file.value_or("")});
      } else {
        events_.push_back({false, "unexpected write"});
      }
    };
  }
  void TearDown() override {
    if (done_.valid()) {
      stop.raise();
      done_.wait();
    }
    AudioStreamerTest::TearDown();
  }

  std::vector<Event> events() const {
    std::lock_guard lk(eventsMu_);
    return events_;
  }
  std::vector<std::string> volumes() const {
    std::lock_guard lk(eventsMu_);
    return volumes_;
  }
  /// Index of the first event at or after from that is a Flush (flush) or a
  /// segment, waiting for it; -1 when none comes.
  int waitForEvent(std::size_t from, bool flush) const {
    int found = -1;
    eventually([&] {
      auto ev = events();
      for (std::size_t i = from; i < ev.size(); ++i)
        if (ev[i].flush == flush) return found = static_cast<int>(i), true;
      return false;
    });
    return found;
  }
  int segmentsSent() const {
    int n = 0;
    for (const auto& e : events()) n += !e.flush;
    return n;
  }

  /// Plays a rising tone of clipSeconds through a yt-dlp that honours the
  /// start-at options, in half-second WAV segments.
  void start(double clipSeconds, const std::string& ytdlpBody = "") {
    std::string path = media.file("chirp" + std::to_string(clipSeconds) + ".mka");
    if (!fs::exists(path)) makeChirp(path, clipSeconds);
    tools.setYtdlpBody(ytdlpBody.empty() ? seekingYtdlpBody(path, false) : ytdlpBody);
    streamer_ = std::make_unique<AudioStreamer>(term, mu, kURL, row("wav", 0.5), stop, &control);
    streamer_->setRetryPause(20ms);
    streamer_->setSettle(20ms);
    done_ = std::async(std::launch::async, [this] { streamer_->run(); });
  }
  /// Stops the playback with a stop key and waits for the streamer's end.
  void finish() {
    control.end(term::PlaybackEnd::stopKey);
    ASSERT_EQ(done_.wait_for(60s), std::future_status::ready) << "streamer did not end";
    done_.get();
    auto ev = events();
    ASSERT_FALSE(ev.empty());
    EXPECT_TRUE(ev.back().flush) << "the stop ends with a Flush";
    for (const auto& e : ev) EXPECT_NE(e.file, "unexpected write");
    EXPECT_EQ(term.overlaps(), 0);
    expectCleanEnd();
  }
  /// Where in the clip the segment of event i begins.
  double startOf(int i) {
    auto ev = events();
    EXPECT_GE(i, 0);
    if (i < 0 || static_cast<std::size_t>(i) >= ev.size()) return -1;
    auto at = chirpStart(media.write("piece.wav", ev[i].file));
    EXPECT_TRUE(at) << "segment " << i << " holds too little sound";
    return at.value_or(-1);
  }
  std::vector<std::string> ytdlpArgsFrom(const std::string& section) const {
    return {"--no-warnings", "--quiet", "-f", "bestaudio/best", "--ffmpeg-location", tools.ffmpegPath(),
            "--download-sections", section, "--downloader-args", "ffmpeg_o:-f matroska", "-o", "-", kURL};
  }

  term::PlaybackControl control{stop};

 private:
  mutable std::mutex eventsMu_;
  std::vector<Event> events_;
  std::vector<std::string> volumes_;

 protected:
  std::unique_ptr<AudioStreamer> streamer_;

 private:
  std::future<void> done_;
};

TEST_F(AudioStreamerControlTest, PauseFlushesAndHoldsThenResumeStartsAtThePicture) {
  start(20);
  ASSERT_TRUE(eventually([&] { return segmentsSent() >= 4; }));
  // The measurement itself: the first segments start where the clip does.
  EXPECT_NEAR(startOf(0), 0.0, 0.1);
  EXPECT_NEAR(startOf(1), 0.5, 0.1);
  control.showed(control.epoch(), 1.3);

  const std::size_t before = events().size();
  control.togglePause();
  const int flushAt = waitForEvent(before, true);
  ASSERT_GE(flushAt, 0) << "no Flush at the pause";
  // Paused: no tool, no working directory, and nothing written.
  EXPECT_TRUE(log.waitFor("audio: paused"));
  EXPECT_TRUE(eventually([&] { return proc::activeCmdCount() == baseline_ && audioDirs().empty(); }));
  EXPECT_TRUE(eventually([&] { return processGone(tools.ytdlpPid()); }));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(events().size(), static_cast<std::size_t>(flushAt) + 1) << "written while paused";
  EXPECT_EQ(tools.ytdlpRuns(), 1);

  control.togglePause();
  const int next = waitForEvent(flushAt + 1, false);
  ASSERT_GE(next, 0) << "no sound after the resume";
  EXPECT_NEAR(startOf(next), 1.3, 0.1);
  EXPECT_EQ(tools.ytdlpRuns(), 2);
  EXPECT_EQ(tools.ytdlpArgs(), ytdlpArgsFrom("*1.3-86400"));
  EXPECT_TRUE(log.has("audio: playing from 1.3 s"));
  finish();
}

// Forward and back: each seek flushes what was queued, and the next segment
// starts at the seek's target.
TEST_F(AudioStreamerControlTest, SeekFlushesThenPlaysFromTheTarget) {
  start(30);
  ASSERT_TRUE(eventually([&] { return segmentsSent() >= 4; }));
  control.showed(control.epoch(), 2.0);
  const struct {
    double by, target;
    const char* section;
  } seeks[] = {{10, 12, "*12.0-86400"}, {-8, 4, "*4.0-86400"}};
  int runs = 1;
  for (const auto& k : seeks) {
    SCOPED_TRACE(k.by);
    const std::size_t before = events().size();
    control.seekBy(k.by);
    const int flushAt = waitForEvent(before, true);
    ASSERT_GE(flushAt, 0) << "no Flush at the seek";
    const int next = waitForEvent(flushAt + 1, false);
    ASSERT_GE(next, 0) << "no sound after the seek";
    EXPECT_NEAR(startOf(next), k.target, 0.1);
    EXPECT_EQ(tools.ytdlpRuns(), ++runs);
    EXPECT_EQ(tools.ytdlpArgs(), ytdlpArgsFrom(k.section));
  }
  finish();
}

// The sound has ended before the picture: the streamer waits, and a seek
// back brings the sound again.
TEST_F(AudioStreamerControlTest, AfterTheEndASeekBackPlaysAgain) {
  start(2.2);
  ASSERT_TRUE(eventually([&] {
    for (const auto& l : log.lines())
      if (l.starts_with("audio: ended after ")) return true;
    return false;
  }));
  const std::size_t before = events().size();
  ASSERT_GE(before, 4u);
  for (std::size_t i = 0; i < before; ++i) EXPECT_FALSE(events()[i].flush) << "no Flush at the end of the sound";
  control.showed(control.epoch(), 2.1);
  control.seekBy(-1.5);
  const int flushAt = waitForEvent(before, true);
  ASSERT_GE(flushAt, 0);
  const int next = waitForEvent(flushAt + 1, false);
  ASSERT_GE(next, 0) << "no sound after the seek back";
  EXPECT_NEAR(startOf(next), 0.6, 0.1);
  finish();
}

// A pause while yt-dlp has delivered nothing yet ends the download; there
// is nothing to flush. The resume starts a new one.
TEST_F(AudioStreamerControlTest, PauseBeforeTheFirstSegmentEndsTheDownload) {
  start(1, "exec sleep 600");
  ASSERT_TRUE(eventually([&] { return tools.ytdlpRuns() == 1 && !tools.ytdlpPid().empty(); }));
  const std::string first = tools.ytdlpPid();
  control.togglePause();
  EXPECT_TRUE(eventually([&] { return processGone(first); }));
  EXPECT_TRUE(eventually([&] { return proc::activeCmdCount() == baseline_ && audioDirs().empty(); }));
  control.togglePause();
  EXPECT_TRUE(eventually([&] { return tools.ytdlpRuns() == 2; }));
  finish();
  EXPECT_EQ(events().size(), 1u) << "only the stop's Flush";
}

// The picture ended by itself (the stop with no key): what is queued is left
// to play out, while the tools still end and the directory goes.
TEST_F(AudioStreamerControlTest, TheVideosEndLeavesTheQueueToPlayOut) {
  start(20);
  ASSERT_TRUE(eventually([&] { return segmentsSent() >= 3; }));
  stop.raise();
  ASSERT_TRUE(log.waitFor("audio: the queued sound plays out"));
  for (const auto& e : events()) EXPECT_FALSE(e.flush) << "a Flush would cut the queued sound";
  EXPECT_EQ(volumes(), std::vector<std::string>{"\033_SyncTERM:A;Volume;C=2;V=0dB\033\\"});
  EXPECT_TRUE(eventually([&] { return proc::activeCmdCount() == baseline_ && audioDirs().empty(); }));
  EXPECT_TRUE(eventually([&] { return processGone(tools.ytdlpPid()); }));
}

// A stop key, a channel key: the queue is cut at once.
TEST_F(AudioStreamerControlTest, AChannelKeyFlushes) {
  start(20);
  ASSERT_TRUE(eventually([&] { return segmentsSent() >= 3; }));
  const std::size_t before = events().size();
  control.end(term::PlaybackEnd::channelDown);
  EXPECT_GE(waitForEvent(before, true), 0) << "no Flush at the channel key";
  finish();
}

// The caller's sound keys: each sends the new level at once, within the
// range, and the mute key toggles silence.
TEST_F(AudioStreamerControlTest, SoundKeysSendTheLevel) {
  start(20);
  ASSERT_TRUE(eventually([&] { return segmentsSent() >= 1; }));
  for (auto k : {term::SoundKey::louder, term::SoundKey::quieter, term::SoundKey::quieter, term::SoundKey::mute,
                 term::SoundKey::mute, term::SoundKey::mute, term::SoundKey::louder})
    streamer_->soundKey(k);
  auto cmd = [](const char* v) { return strf("\033_SyncTERM:A;Volume;C=2;V=%s\033\\", v); };
  EXPECT_EQ(volumes(), (std::vector<std::string>{cmd("0dB"), cmd("0dB"), cmd("-3dB"), cmd("-6dB"), cmd("0"),
                                                 cmd("-6dB"), cmd("0"), cmd("-3dB")}));
  EXPECT_TRUE(log.has("audio: volume -6 dB"));
  EXPECT_TRUE(log.has("audio: muted"));
  EXPECT_EQ(streamer_->volume(), (ChannelVolume{-3, false}));
  finish();
}

TEST(ChannelVolumeTest, KeysStepWithinTheRange) {
  using K = term::SoundKey;
  const struct {
    const char* name;
    std::vector<K> keys;
    ChannelVolume want;
    std::string command;
  } cases[] = {
      {"the file's level to start", {}, {0, false}, "\033_SyncTERM:A;Volume;C=2;V=0dB\033\\"},
      {"never above the file's level", {K::louder, K::louder}, {0, false}, "\033_SyncTERM:A;Volume;C=2;V=0dB\033\\"},
      {"3 dB a step", {K::quieter, K::quieter, K::louder}, {-3, false}, "\033_SyncTERM:A;Volume;C=2;V=-3dB\033\\"},
      {"stops at -30 dB", std::vector<K>(14, K::quieter), {-30, false},
       "\033_SyncTERM:A;Volume;C=2;V=-30dB\033\\"},
      {"mute keeps the level for later", {K::quieter, K::mute}, {-3, true}, "\033_SyncTERM:A;Volume;C=2;V=0\033\\"},
      {"mute twice is sound again", {K::mute, K::mute}, {0, false}, "\033_SyncTERM:A;Volume;C=2;V=0dB\033\\"},
      {"a step unmutes", {K::quieter, K::quieter, K::mute, K::louder}, {-3, false},
       "\033_SyncTERM:A;Volume;C=2;V=-3dB\033\\"},
  };
  for (const auto& c : cases) {
    ChannelVolume v;
    for (K k : c.keys) v.apply(k);
    EXPECT_EQ(v, c.want) << c.name;
    EXPECT_EQ(v.command(2), c.command) << c.name;
  }
}

// ffmpeg cuts far faster than real time. Held a few segments ahead of the
// sending, it leaves only those on disk at any time, and every segment
// still comes, in order, with the whole sound. yt-dlp delivers PCM at about
// ten times real time, as a download does; a held ffmpeg leaves what fits
// in its input pipe to cut when it goes on, a fraction of a second of PCM.
TEST_F(AudioStreamerTest, FfmpegIsHeldAFewSegmentsAhead) {
  const double seg = 0.25;
  const std::string pcm = media.file("pcm12.mka");
  mustRun({realTool("ffmpeg"), "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=44100:duration=12", "-ac", "2", "-c:a", "pcm_s16le", "-f", "matroska", pcm});
  tools.setYtdlpBody("exec python3 -c 'import sys, time\nf = open(sys.argv[1], \"rb\")\n"
                     "while b := f.read(17640):\n  sys.stdout.buffer.write(b); sys.stdout.buffer.flush(); "
                     "time.sleep(0.01)' '" + pcm + "'");
  std::atomic<bool> on{true};
  std::atomic<std::size_t> most{0};
  std::thread sampler([&] {
    while (on) {
      std::size_t files = 0;
      std::error_code ec;
      for (const auto& d : audioDirs())
        for (auto it = fs::directory_iterator(d, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++files;
      most = std::max<std::size_t>(most, files);
      std::this_thread::sleep_for(5ms);
    }
  });
  run(row("wav", seg));
  on = false;
  sampler.join();
  Received r = parse(term.text());
  EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("audio: ffmpeg 4 files ahead at file "); }))
      << ::testing::PrintToString(lines);
  // Held once the fourth past the next to send is begun, plus what ffmpeg
  // cuts between two looks of the limit (more on a loaded machine); left
  // alone it would have all 48 on disk within a second or so.
  EXPECT_LE(most.load(), 12u);
  EXPECT_GE(most.load(), 4u) << "the sampler saw the files ahead";
  double total = 0;
  for (std::size_t i = 0; i < r.segments.size(); ++i)
    total += std::atof(probe(media.write("held.wav", r.segments[i].file))["duration"].c_str());
  EXPECT_NEAR(total, 12.0, 0.3) << "nothing is lost to the hold";
  expectCleanEnd();
}

// The real yt-dlp reading a DASH manifest from a local server, as a watch
// page's audio would arrive.
TEST_F(AudioStreamerTest, RealYtdlpOverLocalDash) {
  DashServer dash(3.5);
  proc::setToolPaths(realTool("yt-dlp"), tools.ffmpegPath());
  AudioStreamer s(term, mu, dash.url(), row("wav"), stop);
  auto done = std::async(std::launch::async, [&] { s.run(); });
  ASSERT_EQ(done.wait_for(120s), std::future_status::ready);
  Received r = parse(term.text());
  EXPECT_TRUE(r.faults.empty()) << ::testing::PrintToString(r.faults);
  ASSERT_EQ(r.segments.size(), 3u) << ::testing::PrintToString(log.lines());
  double total = 0;
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    EXPECT_EQ(r.segments[i].slot, 8 + static_cast<int>(i));
    auto info = probe(media.write("dash.wav", r.segments[i].file));
    EXPECT_EQ(info["codec_name"], "pcm_s16le");
    total += std::atof(info["duration"].c_str());
  }
  EXPECT_NEAR(total, 3.5, 0.3);
  EXPECT_EQ(r.flushes, 0);
  EXPECT_TRUE(audioDirs().empty());
}

}  // namespace
}  // namespace vidlark::audio
