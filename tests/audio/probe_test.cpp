/*
 * Checks how a terminal's replies turn into a choice of audio codec. Raw bytes are parsed into
 * integer reports; a report led by 100 says whether libsndfile is present, one led by 101 whether
 * a major and minor format pair is confirmed, and the first confirmed codec in preference order
 * wins. Tables test these stages one at a time, then codecFromReplies and a scripted terminal run
 * them together. Log lines are part of the expected result, so a LogCapture has to exist before
 * the call it watches. The joined stage reads the preference from the environment, which the tests
 * of this process share.
 */
#include "audio/probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "base/text.h"
#include "term/probe.h"
#include "test_util.h"

namespace vidlark::audio {
namespace {

using namespace std::chrono_literals;
using Reports = std::vector<std::vector<std::int32_t>>;

// One report on the wire: ESC "[=7", each integer led by ";", then "n".
std::string report(const std::vector<long long>& ints) {
  std::string s = "\x1b[=7";
  // The values are long long so that a case can put numbers beyond 32 bits on the wire, such as
  // 4294967298.
  for (long long v : ints) {
    s += ';';
    s += std::to_string(v);
  }
  // An empty list gives the introducer directly followed by "n", which the parser is expected to
  // skip.
  return s + "n";
}

// The parser must drop an integer it cannot hold, not wrap it. 4294967298 is 2^32 + 2, so cutting
// it to 32 bits would give {101, 2, 1, 2, 1} where the case wants {101, 1, 2, 1}. A report left
// with no integers disappears altogether, and a torn one must not swallow the whole report that
// follows it.
TEST(AudioParseReportsTest, Table) {
  const struct {
    const char* name;
    std::string bytes;
    Reports want;
  } cases[] = {
      {"one report", report({100, 1}), {{100, 1}}},
      {"in order, junk between and around",
       "junk" + report({101, 32, 100, 1}) + "\r\nx" + report({100, 0}) + "tail",
       {{101, 32, 100, 1}, {100, 0}}},
      {"back to back", report({1}) + report({2}) + report({3}), {{1}, {2}, {3}}},
      {"no integers contributes nothing", "\x1b[=7n" + report({100, 1}), {{100, 1}}},
      {"negative numbers", report({101, -1, 2, 1}), {{101, -1, 2, 1}}},
      {"32-bit limits kept", report({-2147483648LL, 2147483647LL}), {{-2147483648, 2147483647}}},
      {"out of range dropped, later numbers move up", report({101, 4294967298LL, 1, 2, 1}), {{101, 1, 2, 1}}},
      {"only out of range: no report", report({-2147483649LL}) + report({7}), {{7}}},
      {"beyond 64 bits dropped", "\x1b[=7;101;99999999999999999999;5n", {{101, 5}}},
      {"leading zeros and minus zero", "\x1b[=7;007;-0n", {{7, 0}}},
      {"unterminated", "\x1b[=7;100;1", {}},
      {"torn report, then a whole one", "\x1b[=7;100\x1b[=7;101;1;2;1n", {{101, 1, 2, 1}}},
      {"letters break the match", "\x1b[=7;1a;2n" + report({5}), {{5}}},
      {"minus without digits", "\x1b[=7;-n", {}},
      {"double semicolon", "\x1b[=7;;1n", {}},
      {"other introducer", "\x1b[=8;100;1n\x1b[?7;100;1n", {}},
      {"plain n without ESC", "[=7;100;1n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseAudioReports(c.bytes), c.want) << c.name;
}

// A format counts only when its report reads 101, major, minor, 1 and the last presence report
// reads 100, 1. In the first case opus and vorbis are unreported while wav and mp3 are confirmed,
// so mp3 wins although wav was reported first. For repeated reports on the same subject the last
// one decides.
TEST(AudioChooseCodecTest, Table) {
  const struct {
    const char* name;
    Reports reports;
    std::string want;  // codec name, "" for none
    std::string logLine;
  } cases[] = {
      {"preference wins over reply order", {{100, 1}, {101, 1, 2, 1}, {101, 35, 130, 1}}, "mp3",
       "audio probe: using codec mp3"},
      {"first confirmed row", {{100, 1}, {101, 32, 100, 0}, {101, 32, 96, 1}, {101, 35, 130, 1}}, "vorbis",
       "audio probe: using codec vorbis"},
      {"opus before vorbis", {{101, 32, 96, 1}, {101, 32, 100, 1}, {100, 1}}, "opus",
       "audio probe: using codec opus"},
      {"mp3 alone", {{100, 1}, {101, 35, 130, 1}}, "mp3", "audio probe: using codec mp3"},
      {"wav alone", {{100, 1}, {101, 1, 2, 1}}, "wav", "audio probe: using codec wav"},
      {"present, nothing confirmed", {{100, 1}, {101, 1, 2, 0}}, "",
       "audio probe: libsndfile present but none of our candidate formats confirmed, audio disabled"},
      {"ok must be exactly 1", {{100, 1}, {101, 1, 2, 2}}, "",
       "audio probe: libsndfile present but none of our candidate formats confirmed, audio disabled"},
      {"no libsndfile, all confirmed",
       {{100, 0}, {101, 1, 2, 1}, {101, 32, 100, 1}, {101, 32, 96, 1}, {101, 35, 130, 1}}, "",
       "audio probe: no libsndfile on client, audio disabled"},
      {"later presence report wins", {{100, 1}, {101, 1, 2, 1}, {100, 0}}, "",
       "audio probe: no libsndfile on client, audio disabled"},
      {"later absence overridden", {{100, 0}, {100, 1}, {101, 1, 2, 1}}, "wav", "audio probe: using codec wav"},
      {"later format report wins", {{100, 1}, {101, 32, 100, 1}, {101, 32, 100, 0}, {101, 1, 2, 1}}, "wav",
       "audio probe: using codec wav"},
      {"too short reports ignored", {{100}, {101, 32, 100}}, "", "audio probe: no libsndfile on client, audio disabled"},
      {"short format report ignored", {{100, 1}, {101, 32, 100}}, "",
       "audio probe: libsndfile present but none of our candidate formats confirmed, audio disabled"},
      {"extra integers ignored", {{100, 1, 9}, {101, 32, 100, 1, 7}}, "opus", "audio probe: using codec opus"},
      {"presence must be exactly 1", {{100, 2}, {101, 1, 2, 1}}, "",
       "audio probe: no libsndfile on client, audio disabled"},
      {"negative pair is its own pair", {{100, 1}, {101, -1, 2, 1}}, "",
       "audio probe: libsndfile present but none of our candidate formats confirmed, audio disabled"},
      {"nothing at all", {}, "", "audio probe: no libsndfile on client, audio disabled"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row lets the comparison below demand exactly one line from this
    // call.
    testing::LogCapture log;
    AudioCodec got = chooseAudioCodec(c.reports);
    EXPECT_EQ(got.name, c.want) << c.name;
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.logLine}) << c.name;
    // With no codec chosen the whole value must be blank, not just its name, so a caller may test
    // any of these fields.
    if (c.want.empty()) {
      EXPECT_TRUE(got.empty()) << c.name;
      EXPECT_EQ(got.sfMajor, 0) << c.name;
      EXPECT_TRUE(got.ffmpegArgs.empty()) << c.name;
      EXPECT_EQ(got.segDur, 0) << c.name;
    }
  }
}

// Reports of a terminal with libsndfile that confirms the formats whose bits
// are set in mask (bit 0 wav, 1 opus, 2 vorbis, 3 mp3) and denies the rest.
Reports confirming(unsigned mask) {
  // Presence is always confirmed here, so the choice depends on the format bits alone.
  Reports r = {{100, 1}};
  // The row index is the bit number in mask, and bitNames in the test below must keep the same
  // order. Mask 10 is binary 1010, so it confirms rows 1 and 3, opus and mp3.
  const int pairs[4][2] = {{1, 2}, {32, 100}, {32, 96}, {35, 130}};
  // A denied format is reported with 0 instead of being left out, as a terminal that answers each
  // query would do.
  for (unsigned i = 0; i < 4; ++i) r.push_back({101, pairs[i][0], pairs[i][1], (mask >> i) & 1 ? 1 : 0});
  return r;
}

// Every combination of confirmed formats, under the default order and under
// sysop orders: the choice is the first of the order that is confirmed.
TEST(AudioChooseCodecTest, EveryCombinationOfConfirmedFormats) {
  const char* bitNames[4] = {"wav", "opus", "vorbis", "mp3"};
  const struct {
    const char* setting;  // nullptr: unset
    std::vector<std::string> order;
  } orders[] = {
      {nullptr, {"opus", "vorbis", "mp3", "wav"}},
      {"", {"opus", "vorbis", "mp3", "wav"}},
      {"wav,opus,vorbis,mp3", {"wav", "opus", "vorbis", "mp3"}},
      {" MP3 , wav", {"mp3", "wav"}},
      {"vorbis,vorbis,flac", {"vorbis"}},
  };
  for (const auto& o : orders) {
    // Captures the lines that the choices and the unknown name "flac" cause; their text is checked
    // in other tests.
    testing::LogCapture quiet;
    // A null setting has to become nullopt before any string_view is made, since building one from
    // a null pointer is undefined.
    const auto pref = codecPreference(o.setting ? std::optional<std::string_view>(o.setting) : std::nullopt);
    for (unsigned mask = 0; mask < 16; ++mask) {
      std::string want;
      // Works out the answer independently: the outer loop follows the order, and want.empty()
      // keeps the first hit. Mask 9 confirms wav and mp3, so the default order gives mp3 and
      // "wav,opus,vorbis,mp3" gives wav. Mask 2 confirms opus alone, which " MP3 , wav" does not
      // name, so want stays empty.
      for (const auto& n : o.order)
        for (unsigned i = 0; i < 4; ++i)
          if (want.empty() && n == bitNames[i] && (mask >> i) & 1) want = n;
      EXPECT_EQ(chooseAudioCodec(confirming(mask), pref).name, want)
          << "setting " << (o.setting ? quote(o.setting) : "unset") << ", mask " << mask;
    }
  }
}

// Names are matched without regard to case or surrounding blanks, and repeats keep their first
// place. An unknown name costs one log line, shown in lower case; when no known name remains, a
// second line quotes the setting as it was given and the default order is used. An unset or blank
// setting falls back silently.
TEST(AudioCodecPreferenceTest, SettingsAndWhatTheyLog) {
  const struct {
    const char* name;
    std::optional<std::string_view> setting;
    std::vector<std::string> want;
    std::vector<std::string> logs;
  } cases[] = {
      {"unset", std::nullopt, {"opus", "vorbis", "mp3", "wav"}, {}},
      {"blank", "  ", {"opus", "vorbis", "mp3", "wav"}, {}},
      {"the old order", "wav,opus,vorbis,mp3", {"wav", "opus", "vorbis", "mp3"}, {}},
      {"one format only", "WAV", {"wav"}, {}},
      {"blanks and repeats", " opus ,,opus, mp3", {"opus", "mp3"}, {}},
      {"unknown name left out", "flac,vorbis",
       {"vorbis"},
       {"audio: VIDLARK_AUDIO_FORMATS names no format the door makes: \"flac\""}},
      {"control bytes logged escaped", "\x1b[2J",
       {"opus", "vorbis", "mp3", "wav"},
       {"audio: VIDLARK_AUDIO_FORMATS names no format the door makes: \"\\x1b[2j\"",
        "audio: VIDLARK_AUDIO_FORMATS=\"\\x1b[2J\" has no known format, using opus,vorbis,mp3,wav"}},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    std::vector<std::string> got;
    for (const AudioCodec& k : codecPreference(c.setting)) got.push_back(k.name);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(log.lines(), c.logs) << c.name;
  }
}

TEST(AudioCodecTableTest, RowsMatchTheirEncodings) {
  const auto& t = audioCodecs();
  // Stops the test here on a wrong size, because the loop below uses the index of t to read want.
  ASSERT_EQ(t.size(), 4u);
  const struct {
    const char* name;
    int major, minor;
    const char* encoder;
    const char* rate;
    const char* container;
    const char* ext;
    double segDur;
  } want[] = {
      {"wav", 1, 2, "pcm_s16le", "44100", "wav", "wav", 1.5},
      {"opus", 32, 100, "libopus", "48000", "ogg", "ogg", 1.5},
      {"vorbis", 32, 96, "libvorbis", "44100", "ogg", "ogg", 1.5},
      {"mp3", 35, 130, "libmp3lame", "44100", "mp3", "mp3", 1.5},
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    const AudioCodec& c = t[i];
    EXPECT_EQ(c.name, want[i].name);
    EXPECT_EQ(c.sfMajor, want[i].major) << c.name;
    EXPECT_EQ(c.sfMinor, want[i].minor) << c.name;
    EXPECT_EQ(c.ext, want[i].ext) << c.name;
    EXPECT_EQ(c.segDur, want[i].segDur) << c.name;
    const auto& a = c.ffmpegArgs;
    // Six leading and four trailing arguments are compared, so ten is the least size at which both
    // ranges fit without overlapping. Whatever stands between them is left open.
    ASSERT_GE(a.size(), 10u) << c.name;
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 6),
              (std::vector<std::string>{"-ar", want[i].rate, "-ac", "2", "-c:a", want[i].encoder}))
        << c.name;
    EXPECT_EQ(std::vector<std::string>(a.end() - 4, a.end()),
              (std::vector<std::string>{"-f", "segment", "-segment_format", want[i].container}))
        << c.name;
  }
}

// The presence query goes first, followed by one format query per codec in the order of
// audioCodecs(), which differs from the default preference order.
TEST(AudioQueriesTest, FiveCommandsInTableOrder) {
  EXPECT_EQ(audioQueries(),
            "\033_SyncTERM:Q;libsndfile\033\\"
            "\033_SyncTERM:Q;libsndfileFormat;1;2\033\\"
            "\033_SyncTERM:Q;libsndfileFormat;32;100\033\\"
            "\033_SyncTERM:Q;libsndfileFormat;32;96\033\\"
            "\033_SyncTERM:Q;libsndfileFormat;35;130\033\\");
}

TEST(AudioCodecFromRepliesTest, ReportsAmongOtherRepliesAndTheRawLine) {
  // The other replies are near misses on purpose: one ends in "n" but has another introducer, and
  // the last contains 101 but starts with "=67", not "=7".
  const std::string replies = "\x1b[1;3R" + report({100, 1}) + "\x1b[25;80R" + report({101, 35, 130, 1}) +
                              "\x1b[=1;1-n" + report({101, 1, 2, 0}) + "\x1b[=67;84;101;114;109;1;316c";
  testing::LogCapture log;
  AudioCodec c = codecFromReplies(replies);
  EXPECT_EQ(c.name, "mp3");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"audio probe: raw=" + quote(replies), "audio probe: using codec mp3"}));
}

// The sysop's order, read from the environment at the probe.
TEST(AudioCodecFromRepliesTest, TheSettingRestoresAnotherOrder) {
  // The destructor clears the variable on the way out, so the setting cannot leak into later tests
  // of the same process.
  struct Unset {
    ~Unset() { unsetenv(kAudioFormatsVariable); }
  } unset;
  // With everything confirmed, the order alone decides. The first check below relies on the
  // variable being unset or blank when the test starts.
  const std::string all = report({100, 1}) + report({101, 1, 2, 1}) + report({101, 32, 100, 1}) +
                          report({101, 32, 96, 1}) + report({101, 35, 130, 1});
  testing::LogCapture log;
  EXPECT_EQ(codecFromReplies(all).name, "opus");
  // Takes effect at the next call, so the setting must be read on each call and not remembered
  // from the first.
  setenv(kAudioFormatsVariable, "wav,opus,vorbis,mp3", 1);
  EXPECT_EQ(codecFromReplies(all).name, "wav");
  setenv(kAudioFormatsVariable, "mp3", 1);
  EXPECT_EQ(codecFromReplies(all).name, "mp3");
  // The variable still says "mp3" here: a confirmed format that the setting leaves out is not used
  // as a fallback.
  EXPECT_TRUE(codecFromReplies(report({100, 1}) + report({101, 32, 100, 1})).empty()) << "opus is not named";
}

TEST(AudioCodecFromRepliesTest, NoReportsNoAudio) {
  testing::LogCapture log;
  EXPECT_TRUE(codecFromReplies("\x1b[?62;4c").empty());
  EXPECT_TRUE(log.has("audio probe: no libsndfile on client, audio disabled"));
}

// The audio queries inside the one start-up exchange: a SyncTERM that answers
// every query in order, with WAV and MP3 decodable.
TEST(AudioProbeExchangeTest, SyncTermAnswersInTheOneExchange) {
  // Plays both ends of the connection: what the probe writes arrives in write, and the answers are
  // pushed to the reader that ConnInput was given. They are queued before write returns, so the
  // probe finds them when it starts to read.
  struct Term : Writer {
    std::shared_ptr<testing::ScriptedReader> conn = std::make_shared<testing::ScriptedReader>();
    std::vector<std::string> writes;
    Result<std::size_t> write(std::span<const std::uint8_t> d) override {
      writes.emplace_back(reinterpret_cast<const char*>(d.data()), d.size());
      conn->push("\x1b[1;3R\x1b[25;80R" + report({100, 1}) + report({101, 1, 2, 1}) + report({101, 32, 100, 0}));
      conn->push(report({101, 32, 96, 0}) + report({101, 35, 130, 1}) + "\x1b[=1;0-n\x1b[<0;1;3;4c");
      conn->push("\x1b[=67;84;101;114;109;1;316c");
      return d.size();
    }
  } syncterm;
  term::ConnInput in(syncterm.conn);
  testing::LogCapture log;
  auto t0 = std::chrono::steady_clock::now();
  term::ProbeFindings f = term::probeTerminal(in, syncterm, audioQueries(), term::CharsetSetting::automatic, 60s);
  // The probe was allowed 60 s, so ending within 30 s shows that the replies finished it and not
  // the time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  // One write proves the audio queries travel with the other start-up queries instead of costing a
  // second round trip. It also guards the index below.
  ASSERT_EQ(syncterm.writes.size(), 1u);
  EXPECT_NE(syncterm.writes[0].find(audioQueries()), std::string::npos);
  // The audio reports are picked out of the same raw replies that the terminal findings come from.
  // Both wav and mp3 are confirmed, and the default order puts mp3 first.
  AudioCodec c = codecFromReplies(f.replies);
  EXPECT_EQ(c.name, "mp3");
  EXPECT_TRUE(f.terminal.sixel);
  EXPECT_FALSE(f.jxl);
}

}  // namespace
}  // namespace vidlark::audio
