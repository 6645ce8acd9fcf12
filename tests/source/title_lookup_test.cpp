/*
 * Checks the three yt-dlp lookups for one URL: probeYouTube for the title, probeDuration for the
 * length, and resolveTitle, which draws a spinner while it looks the title up. FakeYtdlp gives the
 * answer set with respond(), and its lastArgs() shows what the lookup ran. To end a hung lookup, a
 * test starts it on another thread, waits until proc::activeCmdCount() shows it running, and then
 * raises the stop, sends a key or closes the connection. The count must afterwards be back where
 * it began.
 */
#include "source/title_lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "base/text.h"
#include "proc/registry.h"
#include "source/fake_ytdlp.h"
#include "test_util.h"

namespace vidlark::source {
namespace {

using testing::FakeYtdlp;
using testing::LogCapture;

TEST(ProbeYouTubeTest, Outcomes) {
  struct Row {
    std::string out, err;
    int status;
    bool ok;
    std::string want;     // title, or error text
    std::string logLine;  // one line that must be logged
  };
  FakeYtdlp yt;
  const std::string url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  // The title is trimmed at its ends but keeps an inner LF, which the log shows escaped. Empty
  // output is a success with an empty title. On failure the error drops "ERROR: " and the
  // "[youtube] id:" prefix, while the log keeps stderr in full. A blank stderr leaves the exit
  // status as the text, and the partial title is ignored.
  const std::vector<Row> rows = {
      {"  Never Gonna Give You Up\n", "", 0, true, "Never Gonna Give You Up", "title: Never Gonna Give You Up"},
      {"line one\nline two\r\n", "", 0, true, "line one\nline two", "title: line one\\nline two"},
      {"\n", "", 0, true, "", "title: "},
      {"", "ERROR: [youtube] dQw4w9WgXcQ: Video unavailable\n", 1, false,
       "Video unavailable",
       "yt-dlp probe failed: \"exit status 1\" :: \"ERROR: [youtube] dQw4w9WgXcQ: Video unavailable\\n\""},
      {"partial title\n", " \n", 2, false, "exit status 2", "yt-dlp probe failed: \"exit status 2\" :: \" \\n\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    yt.respond(r.out, r.err, r.status);
    LogCapture logs;
    auto title = probeYouTube(url);
    EXPECT_EQ(yt.lastArgs(),
              (std::vector<std::string>{"--no-warnings", "--skip-download", "--print", "%(title)s", url}));
    EXPECT_TRUE(logs.has("probing: \"" + url + "\" using " + yt.scriptPath()));
    EXPECT_TRUE(logs.has(r.logLine));
    // The next line reads either the title or the error, so the outcome must be the expected one
    // first.
    ASSERT_EQ(title.has_value(), r.ok);
    EXPECT_EQ(r.ok ? *title : title.error().message, r.want);
  }
}

TEST(ProbeYouTubeTest, UrlIsOneArgumentVerbatim) {
  FakeYtdlp yt;
  yt.respond("t\n", "", 0);
  ASSERT_TRUE(probeYouTube("a b;$(x)'\"\tc"));
  // Spaces, quotes, a TAB and shell characters come through unchanged, which they would not if a
  // shell split the command.
  EXPECT_EQ(yt.lastArgs().back(), "a b;$(x)'\"\tc");
}

TEST(ProbeYouTubeTest, MissingProgramGivesTheStartError) {
  testing::TempDir dir;
  std::string old = proc::ytdlpPath();
  proc::setToolPaths(dir.file("no-such-yt-dlp"), proc::ffmpegPath());
  LogCapture logs;
  auto title = probeYouTube("x");
  // The paths are restored before the ASSERT below, since a failure there leaves the test and
  // would pass the missing program on to later ones.
  proc::setToolPaths(old, proc::ffmpegPath());
  ASSERT_FALSE(title);
  EXPECT_FALSE(title.error().message.empty());
  // The program did not start, so the stderr part of the log line is empty.
  EXPECT_TRUE(logs.has("yt-dlp probe failed: " + quote(title.error().message) + " :: \"\""));
}

// The length asked for during a playback: its outcomes, and the playback's
// end cutting a slow query short.
TEST(ProbeDurationTest, OutcomesAndTheStop) {
  struct Row {
    std::string out, err;
    int status;
    std::optional<int> want;  // nullopt: an error
    std::string error;        // its text
  };
  FakeYtdlp yt;
  const std::string url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  // A length that is absent or no plain number, such as "NA" or "1e9", gives 0 and no error; only
  // a failed run is an error. The row with 45 shows that the first line alone counts, however much
  // follows it.
  const std::vector<Row> rows = {
      {"212.5\n", "", 0, 212, ""},
      {"NA\n", "", 0, 0, ""},
      {"", "", 0, 0, ""},
      {"1e9\n", "", 0, 0, ""},
      {"45\n" + std::string(100000, 'x'), "", 0, 45, ""},
      {"", "ERROR: [youtube] dQw4w9WgXcQ: Video unavailable\n", 1, std::nullopt,
       "yt-dlp duration: Video unavailable"},
      {"", "", 3, std::nullopt, "yt-dlp duration: exit status 3"},
  };
  const std::size_t baseline = proc::activeCmdCount();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.out.substr(0, 10) + r.err);
    yt.respond(r.out, r.err, r.status);
    term::StopSignal stop;
    auto d = probeDuration(url, stop.token());
    EXPECT_EQ(yt.lastArgs(), (std::vector<std::string>{"--no-warnings", "--skip-download", "--print", "%(duration)s", url}));
    // The error text is read only when there is an error, as d holds one or the other.
    ASSERT_EQ(d.has_value(), r.want.has_value()) << (d ? "" : d.error().message);
    if (d) {
      EXPECT_EQ(*d, *r.want);
    } else {
      EXPECT_EQ(d.error().message, r.error);
    }
    EXPECT_EQ(proc::activeCmdCount(), baseline);
  }

  // A query that hangs: the stop ends it, and nothing of it is left running.
  yt.respond("60\n", "", 0, "600");
  term::StopSignal stop;
  auto query = std::async(std::launch::async, [&] { return probeDuration(url, stop.token()); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for the query to be registered, so the stop meets a running process and not one still to
  // be started. The deadline keeps a broken start from blocking the test for good.
  while (proc::activeCmdCount() == baseline && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(proc::activeCmdCount(), baseline + 1) << "the query is not in the registry";
  stop.raise();
  ASSERT_EQ(query.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the stop did not end the query";
  auto d = query.get();
  ASSERT_FALSE(d);
  // The text names the stop, so it can be told from a failed run, which gives yt-dlp's message or
  // the exit status.
  EXPECT_EQ(d.error().message, "yt-dlp duration: stopped");
  EXPECT_EQ(proc::activeCmdCount(), baseline);
}

TEST(ResolveTitleTest, SpinsWhileLookingUpAndErasesItsLine) {
  struct Row {
    int status;
    bool ok;
    std::string want;
  };
  FakeYtdlp yt;
  for (const Row& r : {Row{0, true, "A Title"}, Row{1, false, "gone"}}) {
    // The delay of half a second leaves the spinner time to draw before the answer comes.
    yt.respond(r.ok ? "A Title\n" : "", r.ok ? "" : "ERROR: gone\n", r.status, "0.5");
    testing::CaptureWriter w;
    auto title = resolveTitle(w, "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    ASSERT_EQ(title.has_value(), r.ok);
    EXPECT_EQ(r.ok ? *title : title.error().message, r.want);
    EXPECT_EQ(yt.lastArgs().back(), "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
    std::string out = w.text();
    // Moves the cursor back to where the spinner began and clears from there to the end of the
    // line. It must be the last thing written, on success and on failure.
    const std::string erase = cursorPos(24, 20) + "\033[K";
    ASSERT_TRUE(out.ends_with(erase)) << quote(out);
    // The frames came before the erase, at (24, 20), with the label.
    std::string frames = out.substr(0, out.size() - erase.size());
    // Only the first frame is compared, because the number of frames depends on timing.
    EXPECT_TRUE(frames.starts_with(cursorPos(24, 20) + "\033[93m\260 \033[90mresolving...\033[0m")) << quote(frames);
    std::size_t before = w.text().size();
    // A drawing thread still alive after the return would add output during this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(w.text().size(), before);  // nothing drawn after the return
  }
}

TEST(ResolveTitleTest, TheCallerCancelsOrHangsUpDuringAHungLookup) {
  struct Row {
    const char* name;
    bool hangUp;
    std::string want;
    bool eof;
  };
  FakeYtdlp yt;
  yt.respond("never\n", "", 0, "600");
  for (const Row& r : {Row{"Q", false, "title lookup cancelled", false}, Row{"hang-up", true, "EOF", true}}) {
    SCOPED_TRACE(r.name);
    // The test keeps its own share of the connection, so it can send a key or close it while the
    // lookup reads.
    auto conn = std::make_shared<testing::ScriptedReader>();
    term::ConnInput in(conn);
    testing::CaptureWriter w;
    const std::size_t baseline = proc::activeCmdCount();
    // The lookup uses w and in by reference. It is declared after them and so destroyed first, and
    // the future of std::async waits for its thread when destroyed.
    auto lookup = std::async(std::launch::async, [&] { return resolveTitle(w, in, "https://example.org/v"); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (proc::activeCmdCount() == baseline && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(proc::activeCmdCount(), baseline + 1) << "the lookup is not in the registry";
    // A "q" gives an ordinary error, while a closed connection gives one with eof set, so the
    // caller can tell a cancelled lookup from a lost user.
    if (r.hangUp) conn->close();
    else conn->push("q");
    ASSERT_EQ(lookup.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto title = lookup.get();
    ASSERT_FALSE(title);
    EXPECT_EQ(title.error().message, r.want);
    EXPECT_EQ(title.error().eof, r.eof);
    EXPECT_EQ(proc::activeCmdCount(), baseline);
    // The spinner's line is erased on these two ways out as well.
    EXPECT_TRUE(w.text().ends_with("\033[K"));
  }
}

}  // namespace
}  // namespace vidlark::source
