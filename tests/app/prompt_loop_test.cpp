/*
 * Drives the prompt loop as a caller would: bytes are pushed into a scripted connection, the loop
 * runs on its own thread, and the tests watch the captured output and the list of requested plays.
 * Nothing is really played; the play callback records the request and returns at once with an end
 * the test has queued. Because two threads are at work, a test waits for a play, a text or the
 * loop's end before it goes on, and the shared lists are guarded by a mutex while the loop runs.
 */
#include "app/prompt_loop.h"

#include <gtest/gtest.h>

#include <fstream>

#include <cstdlib>
#include <thread>

#include "library/library_file.h"
#include "screen/cabinet.h"
#include "screen/status.h"
#include "test_util.h"
#include "../source/fake_ytdlp.h"

namespace vidlark::app {
namespace {

using namespace std::chrono_literals;

// Direction 1 steps back and 2 steps forward, both wrapping: from entry 0 of 3, back gives 2 and
// forward gives 1. A last choice of -1 means none yet, so forward starts at entry 0 and back at
// the final one. Each row has at least one entry; the empty library is covered by the prompt tests
// below.
TEST(ChannelStepTest, Table) {
  struct Row {
    int last, dir, n, want;
  };
  for (Row r : {Row{-1, 2, 3, 0}, Row{-1, 1, 3, 2}, Row{0, 2, 3, 1}, Row{2, 2, 3, 0}, Row{0, 1, 3, 2},
                Row{1, 1, 3, 0}, Row{2, 1, 3, 1}, Row{0, 2, 1, 0}, Row{0, 1, 1, 0},
                // The library shrank below the last choice.
                Row{7, 1, 3, 2}, Row{7, 2, 3, 0}, Row{3, 1, 3, 2}, Row{3, 2, 3, 0}}) {
    int got = channelStep(r.last, r.dir, r.n);
    EXPECT_EQ(got, r.want) << r.last << " " << r.dir << " " << r.n;
    EXPECT_TRUE(got >= 0 && got < r.n);
  }
}

// Runs the loop on its own thread over scripted input; plays are recorded.
class PromptLoopTest : public ::testing::Test {
 protected:
  // Has to finish before start(), since it replaces the connection and the session input that the
  // loop reads from. One test calls it again for each round to get a fresh connection.
  void SetUp() override {
    setenv("VIDLARK_LIBRARY_PATH", dir_.file("streams.json").c_str(), 1);
    // Leaves the level needed for editing at its default, which the permission tests expect to be
    // 90.
    unsetenv("VIDLARK_LIBRARY_EDIT_SECLEVEL");
    // The links typed here name no real host; a test of the check unsets it.
    setenv("VIDLARK_ALLOW_PRIVATE_LINKS", "1", 1);
    conn_ = std::make_shared<testing::ScriptedReader>();
    s_.writer = out_;
    s_.input = std::make_unique<term::ConnInput>(conn_);
    s_.user = bbs::guestUser();
    oldHold_ = screen::setFlashHold(std::chrono::milliseconds(0));
  }
  // Closing the connection first makes the loop return, so the join cannot wait for input that
  // will not come. Tests that have already joined leave the thread not joinable, hence the check.
  void TearDown() override {
    conn_->close();
    if (loop_.joinable()) loop_.join();
    unsetenv("VIDLARK_LIBRARY_PATH");
    screen::setFlashHold(oldHold_);
    unsetenv("VIDLARK_ALLOW_PRIVATE_LINKS");
  }
  std::chrono::milliseconds oldHold_{};

  void library(std::vector<library::StreamEntry> entries) { ASSERT_TRUE(library::saveLibrary(entries)); }

  // Session fields and queued ends are best set before this call, as the loop uses them from its
  // own thread afterwards. An earlier loop must have been joined, because assigning to a joinable
  // std::thread terminates the program.
  void start() {
    loop_ = std::thread([this] {
      runPromptLoop(s_, [this](const PlayRequest& r) {
        // Held until the callback returns, so whoever sees the new play under the lock also knows
        // that its end has been taken from the queue.
        std::lock_guard lk(mu_);
        plays_.push_back(r.url);
        requests_.push_back(r);
        if (ends_.empty()) return term::PlaybackEnd::none;
        auto end = ends_.front();
        ends_.erase(ends_.begin());
        return end;
      });
      // Set after the loop has returned, so a test that sees it true may read the recorded plays
      // without the lock.
      ended_ = true;
    });
  }
  void type(std::string bytes) { conn_->push(std::move(bytes)); }

  // Returns a copy of the plays as soon as there are n of them, or whatever there is after 30
  // seconds. A missing play thus shows up in the caller's comparison rather than as a hang.
  std::vector<std::string> waitPlays(std::size_t n) {
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard lk(mu_);
        if (plays_.size() >= n) return plays_;
      }
      std::this_thread::sleep_for(5ms);
    }
    std::lock_guard lk(mu_);
    return plays_;
  }
  // Searches all the captured text, not just what came after the last key. A text that was drawn
  // earlier matches at once, so it cannot prove that it was drawn a second time.
  bool waitOutput(const std::string& needle) {
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      if (out_->text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool waitEnded() {
    auto until = std::chrono::steady_clock::now() + 30s;
    while (!ended_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return ended_;
  }

  testing::TempDir dir_;
  std::shared_ptr<testing::ScriptedReader> conn_;
  std::shared_ptr<testing::CaptureWriter> out_ = std::make_shared<testing::CaptureWriter>();
  Session s_;
  // Must be joined before the fixture is destroyed; destroying a joinable std::thread terminates
  // the program.
  std::thread loop_;
  std::atomic<bool> ended_ = false;
  // Guards plays_, requests_ and ends_ while the loop is running.
  std::mutex mu_;
  std::vector<std::string> plays_;
  std::vector<PlayRequest> requests_;
  std::vector<term::PlaybackEnd> ends_;  // how the next plays end, in turn; then none
};

TEST_F(PromptLoopTest, QuitWordsEndTheLoopWithTheCreditLine) {
  for (const char* word : {"q\r", "QUIT\r\n", "  Quit \n", "\x03"}) {
    SetUp();
    // Still true from the word before; left so, waitEnded() would return before the new loop had
    // done anything.
    ended_ = false;
    start();
    type(word);
    ASSERT_TRUE(waitEnded()) << word;
    loop_.join();
    // For the control byte just the end of the loop is checked, not the farewell output.
    if (word[0] != '\x03') {
      EXPECT_NE(out_->text().find("\033[25;2H\033[90m" + std::string(screen::kCabinetCredit) + "\033[0m"),
                std::string::npos);
      EXPECT_NE(out_->text().find("T200L32O4G"), std::string::npos);
    }
    // Otherwise the farewell of this word would satisfy the checks for the next one.
    out_->clear();
  }
}

TEST_F(PromptLoopTest, EndOfInputEndsTheLoop) {
  start();
  conn_->close();
  EXPECT_TRUE(waitEnded());
}

// Each press waits for the play before it, since presses typed ahead are dropped. The entry "two"
// is a bare 11-character video ID and is expected to be played as a full watch link.
TEST_F(PromptLoopTest, ChannelButtonsStepThroughTheLibrary) {
  library({{"one", "https://example.org/1"}, {"two", "dQw4w9WgXcQ"}, {"three", "http://abcd"}});
  start();
  type("\033[B");              // down: entry 0
  waitPlays(1);
  type("\033[<0;69;10M");      // click on the down button: entry 1
  waitPlays(2);
  type("\033[<0;69;10m");      // the release does nothing
  type("\033[B");              // entry 2; 11 bytes but begins with "http"
  waitPlays(3);
  type("\033[B");              // wraps to 0
  waitPlays(4);
  type("\033[A");              // up: 2
  waitPlays(5);
  type("\033[A");              // up: 1
  auto plays = waitPlays(6);
  EXPECT_EQ(plays, (std::vector<std::string>{"https://example.org/1", "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
                                              "http://abcd", "https://example.org/1", "http://abcd",
                                              "https://www.youtube.com/watch?v=dQw4w9WgXcQ"}));
}

TEST_F(PromptLoopTest, KeysTypedAheadOfAChannelPressAreDropped) {
  library({{"a", "https://a"}, {"b", "https://b"}});
  start();
  type("\033[B\033[B");  // the second press was typed ahead and is dropped
  waitPlays(1);
  type("\033[B");
  EXPECT_EQ(waitPlays(2), (std::vector<std::string>{"https://a", "https://b"}));
}

TEST_F(PromptLoopTest, FirstUpPlaysTheLastEntryAndAClickOnUpToo) {
  library({{"a", "https://a"}, {"b", "https://b"}});
  start();
  // Nothing has been chosen yet, so up goes to the end of the list: with two entries, that is
  // entry 1.
  type("\033[<0;66;7M");
  EXPECT_EQ(waitPlays(1), std::vector<std::string>{"https://b"});
}

TEST_F(PromptLoopTest, EmptyLibraryTellsTheCaller) {
  start();
  type("\033[B");
  EXPECT_TRUE(waitOutput("\33[90mlibrary is empty - [A]dd a stream first\33[0m"));
  type("q\r");
  EXPECT_TRUE(waitEnded());
  // Read without the lock because the loop has ended by now.
  EXPECT_TRUE(plays_.empty());
}

// A library file that does not parse (a trailing comma written by hand) is
// not an empty library: the caller is told it cannot be read, the log says why.
TEST_F(PromptLoopTest, ADamagedLibraryIsNotShownAsEmpty) {
  // The list command and the channel key are two separate ways to the library, and both have to
  // report the damage.
  for (const char* keys : {"l\r", "\033[B"}) {
    SCOPED_TRACE(keys);
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before the loop starts.
    std::ofstream(dir_.file("streams.json")) << "[{\"title\": \"a\", \"url\": \"https://a\"},]";
    testing::LogCapture log;
    out_->clear();
    start();
    type(keys);
    EXPECT_TRUE(waitOutput("the stream library cannot be read just now"));
    EXPECT_EQ(out_->text().find("library is empty"), std::string::npos);
    EXPECT_TRUE(log.waitFor("prompt: the library is damaged; telling the caller"));
    // Answers the notice, so that the loop is back at its prompt when the connection closes.
    type("\r");
    conn_->close();
    if (loop_.joinable()) loop_.join();
    // The closed connection cannot serve the next round, so reader and input are replaced
    // together, after the join.
    conn_ = std::make_shared<testing::ScriptedReader>();
    s_.input = std::make_unique<term::ConnInput>(conn_);
    std::lock_guard lk(mu_);
    EXPECT_TRUE(plays_.empty());
  }
}

TEST_F(PromptLoopTest, LinksAndVideoIDsArePlayedNotSearched) {
  // Put in place so that the run count below can show that neither line started a search.
  testing::FakeYtdlp yt;
  start();
  type("dQw4w9WgXcQ\r");
  // The blanks around the link must be gone from the request.
  type("  https://example.org/watch?v=x  \r");
  auto plays = waitPlays(2);
  EXPECT_EQ(plays, (std::vector<std::string>{"https://www.youtube.com/watch?v=dQw4w9WgXcQ",
                                              "https://example.org/watch?v=x"}));
  EXPECT_EQ(yt.runs(), 0);
  // The input cue comes before the link is played.
  EXPECT_NE(out_->text().find("T200L32O5GO6C"), std::string::npos);
}

TEST_F(PromptLoopTest, SearchListsHitsAndPlaysThePick) {
  testing::FakeYtdlp yt;
  // One hit per line with ID, title, seconds and uploader separated by tabs, in the order of the
  // print template expected below.
  yt.respond("aaaaaaaaaaa\tFirst hit\t61\tSomeone\nbbbbbbbbbbb\tSecond hit\t212.7\tElse\n", "", 0);
  start();
  type("lofi beats\r");
  ASSERT_TRUE(waitOutput("Second hit"));
  // A single digit picks from the list; no Enter is needed.
  type("2");
  EXPECT_EQ(waitPlays(1), std::vector<std::string>{"https://www.youtube.com/watch?v=bbbbbbbbbbb"});
  // The search words travel inside one argument, so the blank in "lofi beats" does not split them.
  EXPECT_EQ(yt.lastArgs(), (std::vector<std::string>{"--no-warnings", "--flat-playlist", "--print",
                                                      "%(id)s\t%(title)s\t%(duration)s\t%(uploader)s",
                                                      "ytsearch10:lofi beats"}));
}

TEST_F(PromptLoopTest, SearchErrorsAndNoHitsAreNotices) {
  testing::FakeYtdlp yt;
  yt.respond("", "ERROR: no network\n", 1);
  start();
  type("cats\r");
  // The tool's "ERROR: " prefix does not appear in the notice.
  EXPECT_TRUE(waitOutput("search failed: no network"));
  type("x");  // answers the notice
  // Changed after the first notice has been seen, so the failed search cannot pick up the new
  // answer.
  yt.respond("", "", 0);
  type("dogs\r");
  EXPECT_TRUE(waitOutput("no results for: dogs"));
  type("x");
  type("q\r");
  EXPECT_TRUE(waitEnded());
  EXPECT_TRUE(plays_.empty());
}

TEST_F(PromptLoopTest, AddAndEditAreGatedByTheSecurityLevel) {
  testing::LogCapture log;
  // One below the 90 that is needed, to catch a limit that is off by one.
  s_.user.secLevel = 89;
  start();
  type("A\r");
  EXPECT_TRUE(waitOutput("you don't have permission to add library entries"));
  type("x");
  type("edit\r");
  EXPECT_TRUE(waitOutput("you don't have permission to edit library entries"));
  type("x");
  type("q\r");
  EXPECT_TRUE(waitEnded());
  EXPECT_TRUE(log.has("library: add denied - secLevel=89, need 90 (VIDLARK_LIBRARY_EDIT_SECLEVEL)"));
  EXPECT_TRUE(log.has("library: edit denied - secLevel=89, need 90 (VIDLARK_LIBRARY_EDIT_SECLEVEL)"));
}

TEST_F(PromptLoopTest, CallerAtTheEditLevelMayEdit) {
  library({{"old", "https://old"}});
  // Exactly the level needed, so the comparison must let equality through.
  s_.user.secLevel = 90;
  start();
  type("e\r");
  ASSERT_TRUE(waitOutput("old"));
  type("1");
  ASSERT_TRUE(waitOutput("[D]elete [R]ename [U]RL, else=cancel"));
  type("d\r");
  type("q\r");
  ASSERT_TRUE(waitEnded());
  // Reads the library back from its file, which shows that the deletion was saved and not just
  // dropped from the list on screen.
  EXPECT_TRUE(library::loadLibrary().empty());
}

TEST_F(PromptLoopTest, LibraryEntryBeginningWithADashIsRefused) {
  // On a yt-dlp command line this would be taken as an option, and --exec runs a command. Being in
  // the library does not exempt an entry from the refusal.
  library({{"evil", "--exec=touch /tmp/x"}, {"fine", "https://fine"}});
  start();
  type("l\r");
  ASSERT_TRUE(waitOutput("evil"));
  type("1");
  ASSERT_TRUE(waitOutput("refused: a link may not begin with"));
  type("x");
  type("lib\r");
  type("2");
  // The first recorded play is the second entry, so the refused one was never handed to the
  // player.
  EXPECT_EQ(waitPlays(1), std::vector<std::string>{"https://fine"});
}

TEST_F(PromptLoopTest, RequestsCarryTheTitleAndDurationKnownBeforehand) {
  testing::FakeYtdlp yt;
  // Durations are cut to whole seconds, 61.5 to 61, and "NA" counts as 0, meaning not known.
  yt.respond("ccccccccccc\tA hit\t61.5\tSomeone\nddddddddddd\tNo length\tNA\tElse\n", "", 0);
  library({{"Test card", "https://a"}});
  start();
  type("l\r");
  ASSERT_TRUE(waitOutput("Test card"));
  type("1");
  waitPlays(1);
  type("https://example.org/v\r");
  waitPlays(2);
  type("lofi\r");
  ASSERT_TRUE(waitOutput("No length"));
  type("1");
  waitPlays(3);
  // The hits of the first search are still in the captured output, so waiting for a title here
  // would return at once; the pick is typed straight after the search instead.
  type("lofi\r");
  type("2");
  waitPlays(4);
  // The loop is still running, so the requests are read under the lock.
  std::lock_guard lk(mu_);
  ASSERT_EQ(requests_.size(), 4u);
  struct Want {
    std::string url, title;
    int duration;
  };
  const Want want[] = {{"https://a", "Test card", 0},
                       {"https://example.org/v", "", 0},  // looked up at play time
                       {"https://www.youtube.com/watch?v=ccccccccccc", "A hit", 61},
                       {"https://www.youtube.com/watch?v=ddddddddddd", "No length", 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests_[i].url, want[i].url) << i;
    EXPECT_EQ(requests_[i].title, want[i].title) << i;
    EXPECT_EQ(requests_[i].durationSeconds, want[i].duration) << i;
  }
}

TEST_F(PromptLoopTest, ChannelKeysDuringPlaybackGoStraightToTheNeighbour) {
  library({{"one", "https://1"}, {"two", "https://2"}, {"three", "https://3"}});
  // Down at the prompt plays 0; during it down (1), down (2), down (wraps to
  // 0), up (2); then a stop key.
  ends_ = {term::PlaybackEnd::channelDown, term::PlaybackEnd::channelDown, term::PlaybackEnd::channelDown,
           term::PlaybackEnd::channelUp, term::PlaybackEnd::stopKey};
  start();
  type("\033[B");
  auto plays = waitPlays(5);
  EXPECT_EQ(plays, (std::vector<std::string>{"https://1", "https://2", "https://3", "https://1", "https://3"}));
  // No prompt and no idle TV between the plays: the loop drew both once, before the first.
  const std::string out = out_->text();
  EXPECT_EQ(out.find("NO SIGNAL"), std::string::npos);
  // One input cue per channel change.
  std::size_t cues = 0;
  for (auto p = out.find("T200L32O5GO6C"); p != std::string::npos; p = out.find("T200L32O5GO6C", p + 1)) ++cues;
  // One for the press at the prompt and one for each of the four channel ends; the stop key adds
  // none.
  EXPECT_EQ(cues, 5u);
  std::lock_guard lk(mu_);
  // The fourth play is the wrap from entry 2 to entry 0, and it carries that entry's title just as
  // a pick from the list does.
  EXPECT_EQ(requests_[3].title, "one");
}

TEST_F(PromptLoopTest, ChannelKeyDuringALinkStepsFromTheLastLibraryChoice) {
  testing::FakeYtdlp yt;
  library({{"one", "https://1"}, {"two", "https://2"}, {"three", "https://3"}});
  start();
  type("l\r");
  ASSERT_TRUE(waitOutput("three"));
  type("2");
  waitPlays(1);
  {
    // Queued after the first play has been recorded, because otherwise that play would take it.
    // The callback holds the lock until it has chosen its end, so the first play is already past
    // that point.
    std::lock_guard lk(mu_);
    ends_ = {term::PlaybackEnd::channelDown};
  }
  type("https://elsewhere\r");
  // The typed link is not a library choice, so the step still counts from entry 1, the pick before
  // it, and down leads to entry 2.
  EXPECT_EQ(waitPlays(3), (std::vector<std::string>{"https://2", "https://elsewhere", "https://3"}));
}

// A typed link to the BBS machine's own addresses gets the notice and is
// never played; a library entry pointing there plays.
TEST_F(PromptLoopTest, APastedPrivateLinkIsRefusedALibraryOneIsNot) {
  // The fixture allows private links; this has to be undone before the loop starts.
  unsetenv("VIDLARK_ALLOW_PRIVATE_LINKS");
  testing::FakeYtdlp yt;
  library({{"mine", "http://127.0.0.1:8000/x.mpd"}});
  start();
  type("http://127.0.0.1:8000/x.mpd\r");
  ASSERT_TRUE(waitOutput("only links to public internet"));
  type("\r");
  // The IPv6 loopback address must be refused as well. Its notice has the same text as the first
  // and could not be told apart by waiting, so the count of plays at the end is the proof.
  type("http://[::1]/\r");
  type("\r");
  type("l\r");
  ASSERT_TRUE(waitOutput("mine"));
  type("1");
  EXPECT_EQ(waitPlays(1), (std::vector<std::string>{"http://127.0.0.1:8000/x.mpd"}));
  type("q\r");
  EXPECT_TRUE(waitEnded());
  std::lock_guard lk(mu_);
  EXPECT_EQ(plays_.size(), 1u) << "only the library entry played";
}

TEST_F(PromptLoopTest, ChannelKeyWithAnEmptyLibraryShowsTheNoteThenTheIdleTV) {
  testing::FakeYtdlp yt;
  ends_ = {term::PlaybackEnd::channelUp};
  start();
  type("https://x\r");
  ASSERT_EQ(waitPlays(1).size(), 1u);
  ASSERT_TRUE(waitOutput("\33[90mlibrary is empty - [A]dd a stream first\33[0m"));
  ASSERT_TRUE(waitOutput("NO SIGNAL"));
  const std::string out = out_->text();
  // Compares the first note with the last idle picture, so an idle picture drawn before the note
  // does not upset the check.
  EXPECT_LT(out.find("library is empty"), out.rfind("NO SIGNAL"));
  type("q\r");
  EXPECT_TRUE(waitEnded());
  // With no entry to step to, the channel key must not start another play.
  EXPECT_EQ(plays_.size(), 1u);
}

}  // namespace
}  // namespace vidlark::app
