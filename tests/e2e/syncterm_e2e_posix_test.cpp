// The built door against a scripted SyncTERM on a pty: the terminal answers
// the sixel, audio and JPEG XL probes as it chooses, then every APC string the
// door sends is recorded and checked. The real yt-dlp and ffmpeg play a DASH
// clip from 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "audio/audio_test_tools.h"
#include "base/text.h"
#include "e2e/media_server.h"
#include "e2e/pty_session.h"
#include "e2e/scripted_syncterm.h"

namespace vidlark::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Apc {
  std::string body;  ///< between its introducer and its terminator
  std::size_t at;    ///< offset of its ESC _
  std::size_t end;   ///< offset just past its terminator (ESC backslash)
};

std::vector<Apc> apcStrings(const std::string& out, std::size_t from) {
  std::vector<Apc> v;
  for (auto at = out.find("\033_", from); at != std::string::npos; at = out.find("\033_", at + 2)) {
    auto end = out.find("\033\\", at + 2);
    if (end == std::string::npos) break;
    v.push_back({out.substr(at + 2, end - at - 2), at, end + 2});
    at = end;
  }
  return v;
}

std::string writeFile(const TempDir& dir, const std::string& name, const std::string& data) {
  std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

// Entries under the door's temporary directory whose names start with prefix.
std::vector<std::filesystem::path> workDirs(const PtySession& door, const std::string& prefix) {
  std::vector<std::filesystem::path> v;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(door.tmp().path(), ec))
    if (e.path().filename().string().starts_with(prefix)) v.push_back(e.path());
  return v;
}

// Occurrences of needle in the output from scanned on; moves scanned past
// what has been searched.
std::size_t countNew(const PtySession& door, std::string_view needle, std::size_t& scanned) {
  std::string out = door.output(scanned);
  std::size_t n = 0, last = 0;
  for (auto at = out.find(needle); at != std::string::npos; at = out.find(needle, at + 1)) {
    ++n;
    last = at + needle.size();
  }
  scanned += std::max(last, out.size() >= needle.size() ? out.size() - needle.size() + 1 : 0);
  return n;
}

// Watches the door's work directories named dirPrefix while a playback
// runs: a file numbered below the count of `sent` commands seen so far in
// the output is a file kept after its sending. The count is read before the
// directories, and the door removes a file before it sends it, so the check
// has no race.
class SentFileWatch {
 public:
  SentFileWatch(const PtySession& door, std::string dirPrefix, std::string sent, std::size_t from)
      : thread_([this, &door, dirPrefix, sent, from] {
          std::size_t count = 0, scanned = from;
          while (on_) {
            count += countNew(door, sent, scanned);
            for (auto& dir : workDirs(door, dirPrefix)) {
              std::error_code ec;
              std::size_t files = 0;
              for (auto& f : std::filesystem::directory_iterator(dir, ec)) {
                ++files;
                // "chunk%05d.ext", "frame%05d.jxl": the number after 5 letters.
                int index = std::atoi(f.path().filename().string().c_str() + 5);
                if (std::size_t(index) < count) leftover_ = f.path().filename().string();
              }
              most_ = std::max<std::size_t>(most_, files);
            }
            std::this_thread::sleep_for(30ms);
          }
        }) {}
  /// Stops watching; the name of a file found after its sending, or "".
  std::string finish() {
    on_ = false;
    thread_.join();
    return leftover_;
  }
  /// The most files seen in one directory at a time.
  std::size_t most() const { return most_; }

 private:
  std::atomic<bool> on_{true};
  std::atomic<std::size_t> most_{0};
  std::string leftover_;
  std::thread thread_;
};

// utime + stime of a live process, in seconds, and its peak resident size in kB.
std::pair<double, long> cpuAndPeak(int pid) {
  std::string s = readProc(pid, "stat");
  const std::string rest = s.substr(s.rfind(')') + 2);  // split keeps views into it
  auto fields = split(rest, ' ');
  double ticks = std::atof(std::string(fields[11]).c_str()) + std::atof(std::string(fields[12]).c_str());
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long hwm = 0;
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) hwm = std::atol(line.c_str() + 6);
  return {ticks / double(sysconf(_SC_CLK_TCK)), hwm};
}

class SynctermEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // 14 s: long enough for the WAV streamer's 1.5 s segments to go round
    // all eight slots.
    media_ = new MediaServer(14);
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  std::unique_ptr<PtySession> start(const std::string& reports, bool jxl) {
    std::string lib = libDir_.file("streams.json");
    std::ofstream(lib) << "[{\"title\": \"test clip\", \"url\": \"" << media_->url() << "\"}]";
    started_ = Clock::now();
    auto door = std::make_unique<PtySession>(std::vector<std::string>{"-L"},
                                             std::vector<std::string>{"VIDLARK_LIBRARY_PATH=" + lib});
    answerProbes(*door, reports, jxl);
    return door;
  }

  // Opens the library, picks the clip and waits for the playback's end: the
  // idle TV after the first frame, and the streamer's word that it leaves
  // the queued sound to play out. Offset where playback began.
  std::size_t playToEnd(PtySession& door) {
    door.write("l\r");
    EXPECT_TRUE(door.waitFor("test clip", 30s));
    std::size_t from = door.output().size();
    door.write("1");
    auto first = door.waitFor(kSixelFrame, 120s, from);
    EXPECT_TRUE(first) << door.log();
    EXPECT_TRUE(door.waitFor("NO SIGNAL", 120s, first.value_or(from))) << door.log();
    EXPECT_TRUE(door.waitForLog("audio: the queued sound plays out", 60s)) << door.log();
    return from;
  }

  void quit(PtySession& door, MediaServer* media = nullptr) {
    quitDoor(door);
    checkAfterQuit(door, media);
  }
  void quitDoor(PtySession& door) {
    door.write("q\r");
    auto st = door.waitExit(60s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 0);
  }
  // media: the server the playbacks used (default: the suite's clip).
  void checkAfterQuit(PtySession& door, MediaServer* media = nullptr) {
    MediaServer* media_ = media ? media : SynctermEndToEnd::media_;
    auto until = Clock::now() + 30s;
    while (media_->processesUsing() > 0 && Clock::now() < until) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(media_->processesUsing(), 0) << "no yt-dlp or ffmpeg outlives the door";
    EXPECT_TRUE(workDirs(door, "vidlark-").empty()) << "temporary directories are removed";
  }

  // SyncTERM keeps one palette for the whole screen: no byte of any picture
  // may change the colour of a pixel another picture left, and the pictures
  // take turns between the two banks of registers.
  static void expectTrueColours(const std::string& playback) {
    SharedPaletteScreen screen = syncTermScreen(playback);
    EXPECT_GT(screen.pictures(), 10);
    for (std::size_t i = 0; i < screen.faults().size() && i < 5; ++i)
      ADD_FAILURE() << "register " << screen.faults()[i].reg << " redefined over " << screen.faults()[i].pixels
                    << " pixels of an earlier picture";
    const auto& firsts = screen.firstRegisters();
    for (std::size_t i = 0; i < firsts.size(); ++i)
      ASSERT_EQ(firsts[i], i % 2 == static_cast<std::size_t>(firsts.front() / 257 % 2) ? 1 : 257) << "picture " << i;
  }

  double secondsSinceStart() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

  static inline MediaServer* media_ = nullptr;
  Clock::time_point started_;
  TempDir libDir_;
  TempDir scratch_;
};

struct CodecRow {
  const char* name;
  int major, minor;
  const char* format;  ///< ffprobe's format_name of a segment
  const char* codec;   ///< ffprobe's codec_name of its audio stream
  const char* ext;
};

class SynctermAudio : public SynctermEndToEnd, public ::testing::WithParamInterface<CodecRow> {};

TEST_P(SynctermAudio, SegmentsDecodeCycleTheSlotsAndPlayOutAtTheEnd) {
  const CodecRow& row = GetParam();
  auto door = start(audioReports(row.major, row.minor), false);
  EXPECT_NE(door->log().find(strf("audio probe: using codec %s", row.name)), std::string::npos) << door->log();

  // While the stream runs, every segment already sent has left the disk.
  SentFileWatch watch(*door, "vidlark-audio-", "SyncTERM:A;LoadBlob", door->output().size());
  std::size_t from = playToEnd(*door);
  EXPECT_EQ(watch.finish(), "") << "a sent segment was still on disk";

  std::string out = door->output();
  std::string shown = row.name;
  std::transform(shown.begin(), shown.end(), shown.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  EXPECT_NE(out.find("\257 SOUND: " + shown + " \257", from), std::string::npos);
  EXPECT_EQ(out.find("\257 AUDIO \257", from), std::string::npos) << "a terminal with audio gets no browser link";
  auto apcs = apcStrings(out, from);
  std::vector<std::string> blobs;
  std::vector<std::size_t> flushesAt;
  int flushes = 0;
  ASSERT_FALSE(apcs.empty());
  EXPECT_EQ(apcs[0].body, "SyncTERM:A;Volume;C=2;V=0dB") << "the channel at the file's level, before any sound";
  for (std::size_t i = 0; i < apcs.size(); ++i) {
    const Apc& a = apcs[i];
    if (a.body.starts_with("SyncTERM:A;LoadBlob;")) {
      ASSERT_EQ(flushes, 0) << "nothing after the Flush";
      int slot = 8 + int(blobs.size()) % 8;
      std::string head = strf("SyncTERM:A;LoadBlob;S=%d;", slot);
      ASSERT_TRUE(a.body.starts_with(head)) << a.body.substr(0, 40);
      ASSERT_LT(i + 1, apcs.size());
      EXPECT_EQ(apcs[i + 1].at, a.end) << "the Queue follows its LoadBlob at once";
      EXPECT_EQ(apcs[i + 1].body, strf("SyncTERM:A;Queue;C=2;S=%d", slot));
      auto blob = audio::testtools::decodeBase64(std::string_view(a.body).substr(head.size()));
      ASSERT_TRUE(blob) << "segment " << blobs.size() << " is not base64";
      blobs.push_back(*blob);
    } else if (a.body == kFlush) {
      ++flushes;
      flushesAt.push_back(a.at);
    }
  }
  // Flush drops the queue at once: at the video's end nothing cuts the sound
  // before all that was queued has had time to play.
  EXPECT_EQ(flushes, 0) << "the end of the video leaves the queued sound to play out";
  expectTrueColours(out.substr(from));
  ASSERT_GE(blobs.size(), 2u) << door->log();
  EXPECT_GT(blobs.size(), 8u) << "the slots went round";

  double total = 0;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    auto p = audio::testtools::probe(writeFile(scratch_, strf("seg%d.%s", int(i), row.ext), blobs[i]));
    EXPECT_EQ(p["format_name"], row.format) << "segment " << i;
    EXPECT_EQ(p["codec_name"], row.codec) << "segment " << i;
    total += std::atof(p["duration"].c_str());
  }
  EXPECT_NEAR(total, 14.0, 1.0) << "the segments together hold the whole sound";

  // Pacing: segments 0 to 2 may go at once, segment k no earlier than
  // (k - 2) segments' time after the first. The door counts from the end of
  // the first segment's write, which the pty may take into its buffer before
  // this reader, slowed by a loaded machine, sees the segment's first byte:
  // the allowance covers that, and is still far below one segment's time.
  const double segDur = 1.5;
  std::vector<Clock::time_point> sent;
  std::size_t firstFrame = out.find(kSixelFrame, from);
  ASSERT_NE(firstFrame, std::string::npos);
  for (const Apc& a : apcs)
    if (a.body.starts_with("SyncTERM:A;LoadBlob;")) sent.push_back(door->arrivalOf(a.at));
  std::string depth;
  for (std::size_t k = 0; k < sent.size(); ++k) {
    double after = std::chrono::duration<double>(sent[k] - sent[0]).count();
    if (k >= 2) {
      EXPECT_GE(after, (double(k) - 2) * segDur - 0.5) << "segment " << k << " went out too early";
    }
    // Sound queued beyond what has played since the first segment.
    depth += strf(" %.1f", double(k + 1) * segDur - after);
  }
  // Sound starts playing when its first segment is queued, the picture with
  // its first frame.
  double avOffset = std::chrono::duration<double>(door->arrivalOf(firstFrame) - sent[0]).count();
  auto [cpu, peak] = cpuAndPeak(door->pid());
  std::cout << "[ figures  ] " << row.name << ": first frame " << strf("%+.2f", avOffset) << " s after the first sound; seconds of sound queued at each segment:" << depth << "; door CPU " << cpu
            << " s in " << secondsSinceStart() << " s, peak RSS " << peak << " kB\n";
  {
    // Any Flush, also after the playback, comes no sooner than all that was
    // queued has had time to play from the first piece on.
    quitDoor(*door);
    const std::string all = door->output();
    const auto firstPiece = door->arrivalOf(all.find("SyncTERM:A;LoadBlob;", from));
    for (auto at = all.find(kFlush, from); at != std::string::npos; at = all.find(kFlush, at + 1))
      EXPECT_GE(std::chrono::duration<double>(door->arrivalOf(at) - firstPiece).count(), total)
          << "a Flush cut the queued sound";
  }
  checkAfterQuit(*door);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SynctermAudio,
                         ::testing::Values(CodecRow{"wav", 1, 2, "wav", "pcm_s16le", "wav"},
                                           CodecRow{"opus", 32, 100, "ogg", "opus", "ogg"},
                                           CodecRow{"vorbis", 32, 96, "ogg", "vorbis", "ogg"},
                                           CodecRow{"mp3", 35, 130, "mp3", "mp3", "mp3"}),
                         [](const auto& info) { return std::string(info.param.name); });

// SyncTERM 1.10a confirms all four formats: the door sends Ogg Opus, in
// pieces that take the line no longer than a WAV piece would (on a 1 MB/s
// line), and shows the sound's keys.
TEST_F(SynctermEndToEnd, AllFourConfirmedGetsOpusPiecesCheapOnTheLine) {
  auto door = start(allFormatsReports(), false);
  EXPECT_TRUE(door->waitForLog("audio probe: using codec opus", 5s)) << door->log();
  const std::size_t from = playToEnd(*door);
  const std::string out = door->output();
  EXPECT_NE(out.find("\257 SOUND: OPUS \257", from), std::string::npos);
  EXPECT_NE(out.find("[^v]chan [+-]vol [M]ute [Q]stop", from), std::string::npos) << "the sound's keys in the hint";
  EXPECT_NE(out.find("[Space]pause [\256\257]10s [PgUp/Dn]60s", from), std::string::npos);
  // A 1.5 s WAV piece: 44-byte header and 1.5 s of 16-bit stereo at 44.1 kHz, in base64.
  const std::size_t wavPiece = 4 * ((44 + 264600 + 2) / 3);
  const std::string head = "SyncTERM:A;LoadBlob;";
  std::size_t pieces = 0, largest = 0;
  double total = 0;
  for (const Apc& a : apcStrings(out, from)) {
    if (!a.body.starts_with(head)) continue;
    const std::string b64 = a.body.substr(a.body.find(';', head.size()) + 1);
    largest = std::max(largest, b64.size());
    EXPECT_LE(b64.size(), wavPiece) << "piece " << pieces << " takes the line longer than a WAV piece";
    auto blob = audio::testtools::decodeBase64(b64);
    ASSERT_TRUE(blob);
    auto p = audio::testtools::probe(writeFile(scratch_, strf("opus%zu.ogg", pieces), *blob));
    EXPECT_EQ(p["format_name"], "ogg") << "piece " << pieces;
    EXPECT_EQ(p["codec_name"], "opus") << "piece " << pieces;
    total += std::atof(p["duration"].c_str());
    // The OpusHead's pre-skip: the encoder's priming in the first piece, none
    // after it (a later piece starts with sound).
    const auto head = blob->find("OpusHead");
    ASSERT_NE(head, std::string::npos);
    const int preSkip = static_cast<std::uint8_t>((*blob)[head + 10]) | static_cast<std::uint8_t>((*blob)[head + 11]) << 8;
    EXPECT_EQ(preSkip, pieces == 0 ? 312 : 0) << "piece " << pieces;
    ++pieces;
  }
  EXPECT_GE(pieces, 8u);
  EXPECT_NEAR(total, 14.0, 1.0);
  expectTrueColours(out.substr(from));
  std::cout << "[ figures  ] opus: " << pieces << " pieces, the largest " << largest << " bytes of base64 ("
            << strf("%.3f", double(largest) / 1e6) << " s on a 1 MB/s line; a WAV piece " << wavPiece << ", "
            << strf("%.3f", double(wavPiece) / 1e6) << " s)\n";
  quit(*door);
}

// A five-minute clip: the sound's ffmpeg would cut all of it within seconds.
// Held a few pieces ahead of the sending, the work directory (named by the
// door's log) stays at a few megabytes. Then the paging and sound keys.
struct LongRow {
  const char* name;
  int major, minor;
};

class SynctermLongClip : public SynctermEndToEnd, public ::testing::WithParamInterface<LongRow> {
 protected:
  static void SetUpTestSuite() { longMedia_ = new MediaServer(300); }
  static void TearDownTestSuite() {
    delete longMedia_;
    longMedia_ = nullptr;
  }
  static inline MediaServer* longMedia_ = nullptr;
};

// The path the log names after needle, up to the end of its line.
std::string loggedPath(const std::string& log, const std::string& needle, std::size_t from = 0) {
  auto at = log.find(needle, from);
  if (at == std::string::npos) return "";
  at += needle.size();
  return log.substr(at, log.find('\n', at) - at);
}

std::uintmax_t bytesIn(const std::string& dir) {
  std::uintmax_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    auto size = it->file_size(ec);
    if (!ec) n += size;
    ec.clear();
  }
  return n;
}

TEST_P(SynctermLongClip, TheWorkDirectoryStaysSmallAndTheKeysWork) {
  const LongRow& row = GetParam();
  std::string lib = libDir_.file("long.json");
  std::ofstream(lib) << "[{\"title\": \"long clip\", \"url\": \"" << longMedia_->url() << "\"}]";
  PtySession door({"-L"}, {"VIDLARK_LIBRARY_PATH=" + lib});
  answerProbes(door, audioReports(row.major, row.minor), false);
  door.write("l\r");
  ASSERT_TRUE(door.waitFor("long clip", 30s));
  const std::size_t from = door.output().size();
  door.write("1");
  ASSERT_TRUE(door.waitForLog("audio: work directory ", 60s)) << door.log();
  const std::string dir = loggedPath(door.log(), "audio: work directory ");
  ASSERT_TRUE(dir.find("vidlark-audio-") != std::string::npos) << dir;
  ASSERT_TRUE(door.waitFor(kLoadBlob, 120s, from)) << door.log();

  // Twenty seconds of sampling, twice a second.
  std::uintmax_t most = 0;
  for (int i = 0; i < 40; ++i) {
    most = std::max(most, bytesIn(dir));
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_TRUE(door.waitForLog("audio: ffmpeg 4 files ahead at file ", 1s)) << "ffmpeg was never held";
  // Held, ffmpeg leaves a few pieces, and cuts at once what its input held
  // when it starts or goes on (a few seconds of the download): about 3 MB
  // of WAV at most. Left alone: all five minutes, 53 MB, within seconds.
  EXPECT_LT(most, 6u << 20) << "the work directory held " << most << " bytes";
  std::cout << "[ figures  ] " << row.name << ": the sound's work directory held at most " << most << " bytes\n";

  // SyncTERM's Page Down: a minute on, the sound from there.
  std::size_t before = door.output().size();
  door.write("\033[U");
  ASSERT_TRUE(door.waitForLog("keyPump: seek +60", 30s)) << door.log();
  EXPECT_TRUE(door.waitFor(kFlush, 30s, before)) << "the seek cuts the queued sound";
  ASSERT_TRUE(door.waitForLog("audio: playing from ", 60s)) << door.log();
  EXPECT_GE(std::atof(loggedPath(door.log(), "audio: playing from ").c_str()), 60.0);
  // Page Up: back a minute.
  door.write("\033[V");
  ASSERT_TRUE(door.waitForLog("keyPump: seek -60", 30s)) << door.log();

  // Quieter, then mute: each level goes out at once.
  before = door.output().size();
  door.write("-");
  EXPECT_TRUE(door.waitFor("\033_SyncTERM:A;Volume;C=2;V=-3dB\033\\", 30s, before)) << door.log();
  before = door.output().size();
  door.write("m");
  EXPECT_TRUE(door.waitFor("\033_SyncTERM:A;Volume;C=2;V=0\033\\", 30s, before)) << door.log();
  EXPECT_TRUE(door.waitFor(" MUTED  ", 30s, before)) << "the progress line shows it";

  // Q cuts the sound at once.
  before = door.output().size();
  door.write("q");
  EXPECT_TRUE(door.waitFor(kFlush, 30s, before)) << door.log();
  ASSERT_TRUE(door.waitFor("NO SIGNAL", 60s, before));
  ASSERT_TRUE(door.waitFor(kPrompt, 30s, before));
  quit(door, longMedia_);
}

INSTANTIATE_TEST_SUITE_P(Formats, SynctermLongClip,
                         ::testing::Values(LongRow{"wav", 1, 2}, LongRow{"opus", 32, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SynctermEndToEnd, JpegXLFramesDecodeAtTheirPlace) {
  auto door = start(audioReports(0, 0), true);
  std::string log = door->log();
  EXPECT_NE(log.find("video renderer: jxl"), std::string::npos) << log;
  EXPECT_NE(log.find("audio probe:"), std::string::npos) << log;

  // Without terminal audio the streamer writes nothing, not even a Flush:
  // the idle TV marks the end.
  door->write("l\r");
  ASSERT_TRUE(door->waitFor("test clip", 30s));
  std::size_t from = door->output().size();
  door->write("1");

  // While frames arrive, frames already sent have left the disk.
  SentFileWatch watch(*door, "vidlark-jxl-", "DrawJXLBlob", from);
  auto firstFrame = door->waitFor("DrawJXLBlob", 60s, from);
  ASSERT_TRUE(firstFrame) << door->log();

  // No terminal audio: the now-playing line offers the browser link, and
  // the door's own server streams MP3 from it.
  const std::string linkIntro = "\257 AUDIO \257 \033[93mhttp://localhost:";
  auto link = door->output().find(linkIntro, from);
  ASSERT_NE(link, std::string::npos) << quote(door->output(from));
  std::string rest = door->output(link + linkIntro.size());
  std::string portAndPath = rest.substr(0, rest.find('\033'));
  ASSERT_EQ(portAndPath.find("/a/"), portAndPath.size() - 19) << portAndPath;  // "/a/" and 16 hex digits
  std::string mp3 = scratch_.file("browser.mp3");
  // The first 32 kB (2 s of sound), however long the tools take to start on a
  // loaded machine.
  platform::runToEnd({"sh", "-c", "curl -s --max-time 90 'http://127.0.0.1:" + portAndPath + "' | head -c 32768 > '" +
                                      mp3 + "'"});
  auto heard = audio::testtools::probe(mp3);
  EXPECT_EQ(heard["format_name"], "mp3") << door->log();
  EXPECT_EQ(heard["codec_name"], "mp3");
  auto idle = door->waitFor("NO SIGNAL", 120s, *firstFrame);
  EXPECT_EQ(watch.finish(), "") << "a sent frame was still on disk";
  ASSERT_TRUE(idle) << door->log();
  std::cout << "[ figures  ] jxl: at most " << watch.most() << " frame files at a time\n";

  std::string out = door->output();
  std::vector<std::string> frames;
  const std::string head = "SyncTERM:C;DrawJXLBlob;DX=64;DY=32;";
  for (const Apc& a : apcStrings(out, from)) {
    EXPECT_FALSE(a.body.starts_with("SyncTERM:A;")) << "no terminal audio was chosen";
    if (a.body.find("DrawJXLBlob") == std::string::npos) continue;
    ASSERT_TRUE(a.body.starts_with(head)) << a.body.substr(0, 60);
    frames.push_back(a.body.substr(head.size()));
  }
  EXPECT_EQ(out.find(kSixelFrame, from), std::string::npos) << "no sixel frames";
  // 14 s at 10 frames per second.
  EXPECT_GE(frames.size(), 130u);
  EXPECT_LE(frames.size(), 145u);
  for (std::size_t i : {std::size_t(0), frames.size() / 2, frames.size() - 1}) {
    auto bytes = audio::testtools::decodeBase64(frames[i]);
    ASSERT_TRUE(bytes) << "frame " << i << " is not base64";
    std::string jxl = writeFile(scratch_, strf("f%d.jxl", int(i)), *bytes);
    std::string ppm = scratch_.file(strf("f%d.ppm", int(i)));
    auto r = platform::runToEnd({"djxl", jxl, ppm, "--quiet"});
    ASSERT_TRUE(r && r->status.success()) << "frame " << i << ": " << (r ? r->err : r.error().message);
    std::ifstream f(ppm, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    f >> magic >> w >> h;
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(w, 440);
    EXPECT_EQ(h, 320);
  }
  auto [cpu, peak] = cpuAndPeak(door->pid());
  std::cout << "[ figures  ] jxl: " << frames.size() << " frames; door CPU " << cpu << " s, peak RSS " << peak
            << " kB\n";
  quit(*door);
}

// ffmpeg writes JPEG XL files far faster than they are sent. Paused early in
// the clip, the door must hold it a few seconds ahead rather than let the
// whole clip pile up on disk, and after the pause every frame still comes,
// in order.
TEST_F(SynctermEndToEnd, JpegXLPauseHoldsFfmpegAFewSecondsAhead) {
  auto door = start(audioReports(0, 0), true);
  door->write("l\r");
  ASSERT_TRUE(door->waitFor("test clip", 30s));
  const std::size_t from = door->output().size();
  door->write("1");
  SentFileWatch watch(*door, "vidlark-jxl-", "DrawJXLBlob", from);
  std::size_t sent = 0, scanned = from;
  for (auto until = Clock::now() + 90s; sent < 10 && Clock::now() < until; std::this_thread::sleep_for(20ms))
    sent += countNew(*door, "DrawJXLBlob", scanned);
  ASSERT_GE(sent, 10u) << door->log();
  const std::size_t beforeSpace = door->output().size();
  door->write(" ");
  ASSERT_TRUE(door->waitFor("PAUSED", 30s, beforeSpace)) << door->log();
  // The clip is 140 frames. Held (before or during the pause), ffmpeg's files
  // reach between 3 s (where it goes on) and 5 s (where it is held) past the
  // frame being sent, plus what it writes between two looks of the limit.
  ASSERT_TRUE(door->waitForLog("player: ffmpeg 5 s ahead", 60s)) << door->log();
  std::size_t onDisk = 0;
  for (auto& dir : workDirs(*door, "vidlark-jxl-"))
    for (auto& f : std::filesystem::directory_iterator(dir)) onDisk += f.path().extension() == ".jxl";
  EXPECT_GE(onDisk, 30u);
  EXPECT_LE(onDisk, 75u);
  const std::size_t beforeResume = door->output().size();
  door->write(" ");
  ASSERT_TRUE(door->waitFor("NO SIGNAL", 120s, beforeResume)) << door->log();
  EXPECT_EQ(watch.finish(), "") << "a sent frame was still on disk";
  EXPECT_LE(watch.most(), 75u);
  std::size_t frames = 0;
  for (const Apc& a : apcStrings(door->output(), from)) frames += a.body.find("DrawJXLBlob") != std::string::npos;
  EXPECT_GE(frames, 130u) << "no frame is lost to the hold";
  EXPECT_LE(frames, 145u);
  std::cout << "[ figures  ] jxl pause: " << onDisk << " frame files on disk while paused, at most " << watch.most()
            << "; " << frames << " frames\n";
  quit(*door);
}

}  // namespace
}  // namespace vidlark::testing
