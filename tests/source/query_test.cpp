/*
 * Checks the bounds that keep a yt-dlp query from hanging or flooding the program: the time limit
 * read from the environment, the cut at kMaxQueryLine, the cap of kMaxSearchHits, and a stop
 * raised from another thread. Real child processes stand behind the tests, either shell commands
 * given to runQuery or a FakeYtdlp whose answer is set with respond() before the call. Tests that
 * end a running query note proc::activeCmdCount() first, wait for it to rise before they raise the
 * stop, and expect the old count afterwards. A separate test holds the line-fed search parser to a
 * simple reference that sees the whole output.
 */
#include "source/query.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "base/text.h"
#include "platform/file.h"
#include "proc/registry.h"
#include "proc/tools.h"
#include "source/fake_ytdlp.h"
#include "source/search.h"
#include "source/title_lookup.h"
#include "test_util.h"

namespace vidlark::source {
namespace {

using namespace std::chrono_literals;
using testing::FakeYtdlp;

// Sets an environment variable for one scope.
class EnvValue {
 public:
  EnvValue(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string at once, because a later setenv may invalidate the
    // pointer getenv gave. An empty old_ means the variable was not set, which is not the same as
    // set to "".
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvValue() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Tells whether a process is dead by its state letter in /proc. The program name stands in
// parentheses and may itself hold a ')', so the search runs from the end. In "123 (sleep) Z 1" the
// last ')' is at 10 and the state at 12. A file that cannot be read counts as gone, and so does a
// zombie, which is dead but not yet reaped by its parent.
bool gone(int pid) {
  std::string stat = platform::readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  auto close = stat.rfind(')');
  return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z';
}

// Polls every 10 ms for up to 30 s and returns as soon as the condition holds. Tests use it for
// changes made by other threads or processes, where a fixed sleep would be either slow or too
// short.
template <class Pred>
bool eventually(Pred pred) {
  auto until = std::chrono::steady_clock::now() + 30s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(QueryTimeLimitTest, FromTheEnvironment) {
  struct Row {
    const char* value;
    long seconds;
    bool logged;
  };
  // Whole seconds up to 3600 are taken, with spaces around them allowed; 0 and 3601 lie just
  // outside the range. A bad value falls back to 30 and is logged. An unset variable gives 30
  // silently, while an empty one counts as a bad value.
  for (Row r : {Row{nullptr, 30, false}, Row{"5", 5, false}, Row{" 7 ", 7, false}, Row{"3600", 3600, false},
                Row{"0", 30, true}, Row{"3601", 30, true}, Row{"-1", 30, true}, Row{"1.5", 30, true},
                Row{"abc", 30, true}, Row{"", 30, true}}) {
    SCOPED_TRACE(r.value ? quote(r.value) : "unset");
    EnvValue env("VIDLARK_QUERY_SECONDS", r.value);
    testing::LogCapture logs;
    EXPECT_EQ(queryTimeLimit().count(), r.seconds);
    EXPECT_EQ(!logs.lines().empty(), r.logged);
  }
}

TEST(RunQueryTest, LinesComeOneByOneCutToTheirLimit) {
  std::vector<std::string> lines;
  // The script prints an empty line, 10000 x's without a break, and a last line with no LF, then
  // writes to stderr and exits with 3. The callback copies each view into a string, so the test
  // need not know how long the view stays valid.
  auto run = runQuery({"sh", "-c", "printf 'a\\n\\nbb\\n'; head -c 10000 /dev/zero | tr '\\0' x; printf '\\nlast'; "
                                   "echo why >&2; exit 3"},
                      {}, 30s, [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->end, QueryEnd::exited);
  EXPECT_EQ(run->status.code, 3);
  EXPECT_EQ(run->err, "why\n");
  // The empty line is delivered, the excess of the long line is dropped instead of starting a new
  // line, and "last" arrives although no LF ends it.
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "bb", std::string(kMaxQueryLine, 'x'), "last"}));
}

TEST(RunQueryTest, RegisteredWhileItRunsAndEndedByTheLimitOrTheStop) {
  struct Row {
    const char* name;
    bool byStop;
    QueryEnd want;
  };
  for (Row r : {Row{"time limit", false, QueryEnd::timedOut}, Row{"stop", true, QueryEnd::stopped}}) {
    SCOPED_TRACE(r.name);
    testing::TempDir dir;
    const std::string pidFile = dir.file("pid");
    // Counts are compared with this baseline, so commands registered before the test do not
    // matter.
    const std::size_t baseline = proc::activeCmdCount();
    term::StopSignal stop;
    // The shell starts a grandchild of its own that holds the output pipe too.
    auto query = std::async(std::launch::async, [&] {
      // $! is the process id of the background sleep, and wait keeps the shell alive beside it.
      // Killing the shell alone would leave the sleep holding the pipe for 600 s, far beyond the
      // 60 s the test waits.
      return runQuery({"sh", "-c", "sleep 600 & echo $! > '" + pidFile + "'; echo started; wait"}, stop.token(),
                      r.byStop ? std::chrono::milliseconds(600000) : std::chrono::milliseconds(300),
                      [](std::string_view) {});
    });
    if (r.byStop) {
      ASSERT_TRUE(eventually([&] { return proc::activeCmdCount() == baseline + 1; })) << "not in the registry";
      // The stop must come after the grandchild exists, or the check that it dies would have
      // nothing to look at.
      ASSERT_TRUE(eventually([&] { return !platform::readFile(pidFile).value_or("").empty(); }));
      stop.raise();
    }
    ASSERT_EQ(query.wait_for(60s), std::future_status::ready) << "the query was not ended";
    auto run = query.get();
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->end, r.want);
    // Both the limit and the stop end the shell with SIGKILL, which is signal 9.
    EXPECT_EQ(run->status.signal, 9);
    EXPECT_EQ(proc::activeCmdCount(), baseline);
    // With a limit of 300 ms the shell may be killed before it writes the file. The id then reads
    // as 0 and the grandchild check is skipped.
    const int grandchild = std::atoi(platform::readFile(pidFile).value_or("0").c_str());
    if (grandchild > 0) {
      EXPECT_TRUE(eventually([&] { return gone(grandchild); })) << "the grandchild lives on";
    }
  }
}

TEST(RunQueryTest, AStopRaisedBeforeStartsNothing) {
  testing::TempDir dir;
  term::StopSignal stop;
  stop.raise();
  auto run = runQuery({"sh", "-c", "touch '" + dir.file("ran") + "'"}, stop.token(), 30s, [](std::string_view) {});
  // A stop is a result with its own end value, not an error. The absent file shows that the
  // command did not run.
  ASSERT_TRUE(run);
  EXPECT_EQ(run->end, QueryEnd::stopped);
  EXPECT_FALSE(platform::readFile(dir.file("ran")));
}

// The reading of a search's output as a whole: the output trimmed, then
// split at LF; here with the ten-hit bound on top. SearchParser, fed line by
// line, must agree with it on any output.
std::vector<SearchResult> wholeOutputReference(std::string_view output) {
  std::vector<SearchResult> hits;
  for (std::string_view line : split(trimSpace(output), '\n')) {
    // Once the cap is reached, the remaining lines are passed over.
    if (line.empty() || hits.size() == kMaxSearchHits) continue;
    std::vector<std::string_view> f;
    // The first three TABs end the id, title and duration; what is left of the line, further TABs
    // included, is the uploader.
    for (int i = 0; i < 3; ++i) {
      auto tab = line.find('\t');
      if (tab == std::string_view::npos) break;
      f.push_back(line.substr(0, tab));
      line.remove_prefix(tab + 1);
    }
    if (f.size() < 3) continue;
    // The duration goes through the real parser on a rebuilt line. Three empty fields give
    // "\t\t\tu", which the trim cuts to "u"; that is no record, hence the fallback to 0.
    auto one = parseSearchOutput(std::string(f[0]) + "\t" + std::string(f[1]) + "\t" + std::string(f[2]) + "\tu");
    hits.push_back(SearchResult{std::string(f[0]), std::string(f[1]), one.empty() ? 0 : one[0].duration,
                                std::string(line)});
  }
  return hits;
}

TEST(SearchParserTest, LineByLineAgreesWithTheWholeOutput) {
  std::string many;
  for (int i = 0; i < 25; ++i) many += strf("id%09d\tTitle %d\t%d\tUp\r\n", i, i, i * 10);
  // The hard part is that only the ends of the whole output are trimmed. A line of three TABs
  // between two records is an empty record, but at the end it is mere space and vanishes, along
  // with the CR of the record before it. A parser fed line by line can tell the two apart only
  // when later lines arrive.
  const std::vector<std::string> outputs = {
      "",
      "\n\n  \n",
      "  a\tb\t1\tc\r\n",
      "a\tb\t1\tc\r\n\t\t\t\n\n  \r\n",
      "\t\t\t\n a\tb\t2\tc\n",
      "a\tb\t1\tc\n\t\t\t\nd\te\t2\tf\t\tg\r\n\r\n",
      "x\ty\tz\n\t\t\t\n\t\t\t\n\t\t\t\nlast\t\t\t \t\n",
      many,
      many + std::string(100, '\n'),
      std::string(5000, '\t') + "\n" + many,
  };
  for (const std::string& out : outputs) {
    SCOPED_TRACE(quote(out.substr(0, 60)));
    auto want = wholeOutputReference(out);
    auto got = parseSearchOutput(out);
    // The sizes must match before the loop indexes both lists.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].id, want[i].id);
      EXPECT_EQ(got[i].title, want[i].title);
      EXPECT_EQ(got[i].duration, want[i].duration);
      EXPECT_EQ(got[i].uploader, want[i].uploader);
    }
  }
  EXPECT_EQ(parseSearchOutput(many).size(), kMaxSearchHits);
}

TEST(SearchYouTubeLimitsTest, KeepsTenHitsOfAFlood) {
  FakeYtdlp yt;
  std::string out;
  for (int i = 0; i < 20000; ++i) out += strf("id%09d\tTitle %d\t60\tUp\n", i, i);
  yt.respond(out, "", 0);
  auto hits = searchYouTube("anything");
  ASSERT_TRUE(hits) << hits.error().message;
  ASSERT_EQ(hits->size(), kMaxSearchHits);
  // The tenth record of the flood is the last one kept, so the cap keeps the first hits in their
  // order.
  EXPECT_EQ((*hits)[9].id, "id000000009");
}

TEST(SearchYouTubeLimitsTest, AHungQueryEndsAtTheLimitOrTheStop) {
  EnvValue env("VIDLARK_QUERY_SECONDS", "1");
  FakeYtdlp yt;
  // The fake's delay of 600 s is far longer than the limit of 1 s, so the limit has to end the
  // query.
  yt.respond("", "", 0, "600");
  const std::size_t baseline = proc::activeCmdCount();
  {
    testing::LogCapture logs;
    auto hits = searchYouTube("hangs");
    ASSERT_FALSE(hits);
    EXPECT_EQ(hits.error().message, "search failed: yt-dlp gave no answer within 1 s");
    EXPECT_TRUE(logs.has("search: no answer from yt-dlp within 1 s; killed"));
    auto title = probeYouTube("https://example.org/hangs");
    ASSERT_FALSE(title);
    EXPECT_EQ(title.error().message, "yt-dlp gave no answer within 1 s");
    EXPECT_TRUE(logs.has("title lookup: no answer from yt-dlp within 1 s; killed"));
  }
  // This saves "1" as the old value and is destroyed before env, so the two restore in the right
  // order. With an hour as the limit, only the stop can end the next two queries.
  EnvValue longer("VIDLARK_QUERY_SECONDS", "3600");
  term::StopSignal stop;
  auto search = std::async(std::launch::async, [&] { return searchYouTube("hangs", stop.token()); });
  auto video = std::async(std::launch::async, [&] { return probeVideo("https://example.org/hangs", stop.token()); });
  // Both queries must be running before the one signal is raised, or a query could be stopped
  // before it starts.
  ASSERT_TRUE(eventually([&] { return proc::activeCmdCount() == baseline + 2; })) << "both queries are registered";
  stop.raise();
  ASSERT_EQ(search.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(video.wait_for(60s), std::future_status::ready);
  auto hits = search.get();
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().message, "search stopped");
  auto info = video.get();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message, "title lookup stopped");
  EXPECT_EQ(proc::activeCmdCount(), baseline);
}

TEST(TitleLookupLimitsTest, KeepsTheStartOfAFlood) {
  FakeYtdlp yt;
  // The title line is cut to kMaxQueryLine, yet the line after it is still read and joined to the
  // title with an LF.
  yt.respond("212\n" + std::string(3'000'000, 't') + "\nmore\n", "", 0);
  auto info = probeVideo("https://example.org/flood");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->durationSeconds, 212);
  EXPECT_EQ(info->title, std::string(kMaxQueryLine, 't') + "\nmore");
}

TEST(StartUpQueryTest, YtdlpVersionHasTheTimeLimitToo) {
  struct Row {
    const char* name;
    std::string out;
    int status;
    const char* delay;
    std::string want;
    bool limitLogged;
  };
  EnvValue env("VIDLARK_QUERY_SECONDS", "1");
  FakeYtdlp yt;
  const std::size_t baseline = proc::activeCmdCount();
  // Blank space before the version and the lines after it are ignored. A failing exit gives
  // "unknown" even though a version was printed, and only the hang is logged as a time limit.
  for (const Row& r : {Row{"answers", "\n 2099.01.01 \nmore\n", 0, "0", "2099.01.01", false},
                       Row{"fails", "2099.01.01\n", 2, "0", "unknown", false},
                       Row{"hangs", "2099.01.01\n", 0, "600", "unknown", true}}) {
    SCOPED_TRACE(r.name);
    yt.respond(r.out, "", r.status, r.delay);
    testing::LogCapture logs;
    EXPECT_EQ(proc::ytdlpVersion(), r.want);
    EXPECT_EQ(logs.has("yt-dlp --version: no answer within 1 s; killed"), r.limitLogged);
    EXPECT_EQ(proc::activeCmdCount(), baseline);
  }
}

}  // namespace
}  // namespace vidlark::source
