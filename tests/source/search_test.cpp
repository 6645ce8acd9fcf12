/*
 * Checks how yt-dlp's TAB-separated search output becomes a list of hits, and how searchYouTube
 * runs the program, logs and reports failure. The parsing tests hand text straight to
 * parseSearchOutput. The run tests set FakeYtdlp's answer, call searchYouTube, then look at the
 * result and at the arguments the fake received. The same fixture and expected hits serve both
 * ways, so they must agree.
 */
#include "source/search.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/file.h"
#include "source/fake_ytdlp.h"
#include "test_util.h"

namespace vidlark::source {
namespace {

using testing::FakeYtdlp;
using testing::LogCapture;

std::string fixture() {
  auto text = platform::readFile(std::string(VIDLARK_TEST_DATA) + "/source/search_hits.txt");
  // ASSERT needs a void function, so a failed read is recorded with EXPECT and empty text is
  // returned.
  EXPECT_TRUE(text) << text.error().message;
  return text.value_or("");
}

// The first three TABs end the id, title and duration, and the rest is the uploader. With a TAB in
// the title, the title's second half lands in the duration field and gives 0, and the real 60
// becomes the start of the uploader.
const std::vector<SearchResult> kFixtureHits = {
    {"dQw4w9WgXcQ", "Never Gonna Give You Up", 212, "Rick Astley\r"},  // CR before an inner LF stays
    {"ab_-cd12345", "Title", 0, "60\tSome Uploader"},                  // a TAB in the title shifts the fields
    {"liveID00001", "Live now", 0, "News Channel\r"},                  // NA is no number
    {"", "", 0, ""},                                                   // four empty fields still make a record
    {"neg00000001", "C\xc3\xa9line \xe2\x80\x94 live", 0, "Up\tloader\twith tabs"},  // 1e2 is no plain number
};

void expectHits(const std::vector<SearchResult>& got, const std::vector<SearchResult>& want) {
  // A failed ASSERT leaves only this helper, not the calling test, but it keeps the loop from
  // indexing past the end.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_EQ(got[i].title, want[i].title);
    EXPECT_EQ(got[i].duration, want[i].duration);
    EXPECT_EQ(got[i].uploader, want[i].uploader);
  }
}

TEST(SearchOutputTest, FixtureLines) { expectHits(parseSearchOutput(fixture()), kFixtureHits); }

TEST(SearchOutputTest, Durations) {
  struct Row {
    const char* field;
    std::int32_t want;
  };
  // The title lookup's rule (parseDuration): a search and a lookup of the
  // same video give the same length.
  for (Row r : {Row{"212.7", 212}, Row{"0.99", 0}, Row{"-3.9", 0}, Row{"+42", 0}, Row{"1e3", 0},
                Row{"NA", 0}, Row{"", 0}, Row{"12s", 0}, Row{" 12", 12}, Row{"inf", 0}, Row{"nan", 0},
                Row{"+-1", 0}, Row{"1e20", 0}, Row{"2592001", 0}}) {
    // The text around the field shields it from the trim at the ends of the output, so " 12"
    // reaches the duration parser with its space.
    auto hits = parseSearchOutput(std::string("id\tt\t") + r.field + "\tu");
    ASSERT_EQ(hits.size(), 1u) << r.field;
    EXPECT_EQ(hits[0].duration, r.want) << r.field;
  }
}

TEST(SearchOutputTest, NothingUsable) {
  // A record needs three TABs; three fields have only two.
  for (const char* out : {"", "  \r\n\n", "only\tthree\tfields\n", "no tabs at all"})
    EXPECT_TRUE(parseSearchOutput(out).empty()) << quote(out);
}

TEST(SearchYouTubeTest, RunsYtdlpWithTheExactArguments) {
  FakeYtdlp yt;
  // Text on stderr with exit status 0 does not make the search fail.
  yt.respond(fixture(), "some warning on stderr\n", 0);
  LogCapture logs;
  auto hits = searchYouTube("lo-fi \"beats\" -x");
  ASSERT_TRUE(hits) << hits.error().message;
  expectHits(*hits, kFixtureHits);
  // The query follows "ytsearch10:" within one argument, so its quotes and "-x" are not read as
  // shell syntax or as an option. The template holds real TAB characters, the ones the parser
  // splits at.
  EXPECT_EQ(yt.lastArgs(), (std::vector<std::string>{"--no-warnings", "--flat-playlist", "--print",
                                                     "%(id)s\t%(title)s\t%(duration)s\t%(uploader)s",
                                                     "ytsearch10:lo-fi \"beats\" -x"}));
  EXPECT_TRUE(logs.has("search: \"lo-fi \\\"beats\\\" -x\""));
  EXPECT_TRUE(logs.has("search returned 5 results"));
}

TEST(SearchYouTubeTest, NoHitsIsNoError) {
  FakeYtdlp yt;
  yt.respond("\n", "", 0);
  LogCapture logs;
  auto hits = searchYouTube("zzz");
  ASSERT_TRUE(hits) << hits.error().message;
  EXPECT_TRUE(hits->empty());
  EXPECT_TRUE(logs.has("search returned 0 results"));
}

TEST(SearchYouTubeTest, FailureCarriesTrimmedStandardError) {
  struct Row {
    std::string err;
    std::string want;
  };
  FakeYtdlp yt;
  // The message is the last line of stderr, trimmed and without "ERROR: "; when stderr is empty,
  // the exit status takes its place.
  for (const Row& r : {Row{"\n  ERROR: Unable to download API page\n", "search failed: Unable to download API page"},
                       Row{"[youtube:search] x: one\nlast words\n", "search failed: last words"},
                       Row{"", "search failed: exit status 1"}}) {
    // The fake prints a usable hit as well, to show that a failing status discards it.
    yt.respond(kFixtureHits[0].id + "\tignored\t1\tout\n", r.err, 1);
    LogCapture logs;
    auto hits = searchYouTube("anything");
    ASSERT_FALSE(hits);
    EXPECT_EQ(hits.error().message, r.want);
    for (const auto& l : logs.lines()) EXPECT_FALSE(l.starts_with("search returned")) << l;
  }
}

TEST(SearchYouTubeTest, MissingProgram) {
  testing::TempDir dir;
  std::string old = proc::ytdlpPath();
  proc::setToolPaths(dir.file("no-such-yt-dlp"), proc::ffmpegPath());
  auto hits = searchYouTube("anything");
  // The tool paths are shared by the whole process, so they are put back before the first ASSERT,
  // which could leave the test early.
  proc::setToolPaths(old, proc::ffmpegPath());
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().message, "search failed: " + dir.file("no-such-yt-dlp") + ": No such file or directory");
}

}  // namespace
}  // namespace vidlark::source
