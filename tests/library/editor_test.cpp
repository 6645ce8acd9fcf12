/*
 * Runs the library's add and edit dialogues against a real library file in a temporary directory,
 * with a fake yt-dlp answering the title lookups. A test puts the file into some state, sets the
 * fake's answer, queues the caller's keys and calls the dialogue. It then compares what came out:
 * the returned message or the flashed status line, the file, the list in memory and the log. The
 * fixture's path, environment variable, captured screen and fake are shared by all rows of a
 * table, so each loop resets what it uses before the next call.
 */
#include "library/editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/text.h"
#include "library/library_file.h"
#include "library/stream_url.h"
#include "library/stream_entry_compare.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "source/fake_ytdlp.h"
#include "screen/status.h"
#include "test_util.h"

namespace vidlark::library {

namespace {
namespace fs = std::filesystem;
using Entries = std::vector<StreamEntry>;
using testing::CaptureWriter;
using testing::FakeYtdlp;
using testing::LogCapture;
using testing::ScriptedReader;
using testing::TempDir;

const std::string kWatch = "https://www.youtube.com/watch?v=";

// The exact bytes of a status line: cursor to row 24, column 2, the text, then a reset. Texts that
// carry their own colour end in a reset already, so two stand in a row at the end, and a longer
// message with the same beginning does not match.
std::string statusText(const std::string& text) { return cursorPos(24, 2) + text + "\033[0m"; }

// One dialogue against real files and a stand-in yt-dlp: the caller's keys
// are pushed before it starts and input ends after them.
class DialogueTest : public ::testing::Test {
 protected:
  // The library path reaches the dialogue through the environment, which belongs to the whole
  // process; TearDown therefore has to undo it, as it does the flash hold.
  void SetUp() override {
    path = dir.file("streams.json");
    setenv("VIDLARK_LIBRARY_PATH", path.c_str(), 1);
    // What a flash shows is read here; how long it holds is FlashStatusTest's.
    oldHold = screen::setFlashHold(std::chrono::milliseconds(0));
  }
  void TearDown() override {
    unsetenv("VIDLARK_LIBRARY_PATH");
    screen::setFlashHold(oldHold);
  }
  std::chrono::milliseconds oldHold{};

  // Must be called before each dialogue, as it makes the reader and the input anew. Closing the
  // reader after the push means a dialogue that asks for more than the row supplies sees the end
  // of input instead of waiting forever; empty keys give that end at once.
  void type(const std::string& keys) {
    raw = std::make_shared<ScriptedReader>();
    if (!keys.empty()) raw->push(keys);
    raw->close();
    in = std::make_unique<term::ConnInput>(raw);
  }
  // Tells three states apart: nullopt for no file, the content for a readable one, and a marker
  // for something that exists but cannot be read. A missing file and an empty one thus never
  // compare equal.
  std::optional<std::string> file() const {
    if (!fs::exists(path)) return std::nullopt;
    return platform::readFile(path).value_or("<unreadable>");
  }
  bool shown(const std::string& text) const { return contains(w.text(), statusText(text)); }
  // Looks for the green and red of a result at the status position. The yellow "editing:" line is
  // left out on purpose, since the edit dialogue shows it even when nothing is flashed afterwards.
  bool anyColouredStatus() const {
    for (const char* c : {"\33[92m", "\33[91m"})
      if (contains(w.text(), cursorPos(24, 2) + c)) return true;
    return false;
  }

  TempDir dir;
  std::string path;
  FakeYtdlp yt;
  CaptureWriter w;
  // Kept beside the input built on it; type() replaces both together.
  std::shared_ptr<ScriptedReader> raw;
  std::unique_ptr<term::ConnInput> in;
};

using AddTest = DialogueTest;

TEST_F(AddTest, Outcomes) {
  // Tries both conversion and shortening. Stored, the title keeps its UTF-8 bytes; flashed, the
  // two bytes of the accented letter become the one CP437 byte \202, and 46 columns are cut to 39
  // plus the mark \257, which makes 40.
  const std::string title45 = "Caf\xc3\xa9 Lo-fi Radio - beats to relax and study to";  // 46 columns
  // One good entry and one whose url is a number. Skipping the bad entry and saving the rest would
  // lose data, so the file has to stay byte for byte as it is.
  const std::string damaged = R"([{"title":"kept","url":"https://k"},{"title":"t","url":5}])";
  struct Row {
    const char* name;
    std::string keys;
    std::optional<std::string> before;  // the file before; nullopt: none
    std::string out, err;               // yt-dlp's answer
    int status;
    std::string want;                   // the returned message
    std::optional<std::string> wantURL; // the URL yt-dlp is asked about; nullopt: not run
    std::optional<std::string> after;   // the file after; nullopt: none
    std::string flash;                  // a status text that must be shown ("" for none)
  };
  // An answer of eleven bytes counts as a video ID and goes behind the watch prefix, so
  // "-dQw4w9WgXc" is accepted: the argument yt-dlp gets begins with https. "--exec=touch /tmp/x"
  // is longer, would reach yt-dlp as an option, and is refused without a run. Keys without a final
  // return, as in "dQw4", are dropped at the end of input.
  const std::vector<Row> rows = {
      {"video ID, first add creates the file", "dQw4w9WgXcQ\r", std::nullopt, "Never Gonna Give You Up\n", "", 0, "",
       kWatch + "dQw4w9WgXcQ", encodeLibrary({{"Never Gonna Give You Up", kWatch + "dQw4w9WgXcQ"}}),
       "\33[92msaved: Never Gonna Give You Up\33[0m"},
      {"link appended, title stored unfiltered, flashed filtered and shortened", "  https://e.com/v?id=1  \r",
       encodeLibrary({{"old", "https://old"}}), title45 + "\n", "", 0, "", "https://e.com/v?id=1",
       encodeLibrary({{"old", "https://old"}, {title45, "https://e.com/v?id=1"}}),
       "\33[92msaved: Caf\202 Lo-fi Radio - beats to relax and s\257\33[0m"},
      {"11 bytes with a blank is expanded, then fails at the lookup", "has a space\r", std::nullopt, "",
       "ERROR: [youtube] has a space: not a valid URL\n", 1, "has a space: not a valid URL",
       kWatch + "has a space", std::nullopt, ""},
      {"lookup failure leaves the library untouched", "https://e.com/x\r", encodeLibrary({{"old", "https://old"}}),
       "", "", 1, "exit status 1", "https://e.com/x", encodeLibrary({{"old", "https://old"}}), ""},
      {"an answer beginning with - is refused", "--exec=touch /tmp/x\r", std::nullopt, "t\n", "", 0,
       std::string(refusedURLText), std::nullopt, std::nullopt, ""},
      {"an ID beginning with - is a watch URL", "-dQw4w9WgXc\r", std::nullopt, "T\n", "", 0, "",
       kWatch + "-dQw4w9WgXc", encodeLibrary({{"T", kWatch + "-dQw4w9WgXc"}}), "\33[92msaved: T\33[0m"},
      {"empty answer", "   \r", std::nullopt, "t\n", "", 0, "", std::nullopt, std::nullopt, ""},
      {"end of input", "dQw4", std::nullopt, "t\n", "", 0, "", std::nullopt, std::nullopt, ""},
      {"damaged file is not replaced", "https://e.com/new\r", damaged, "New\n", "", 0,
       "the library file is damaged - nothing was changed", "https://e.com/new", damaged, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(path);
    if (r.before) dir.write("streams.json", *r.before);
    yt.respond(r.out, r.err, r.status);
    // The fake's count runs on across rows, so a lookup shows as a difference of one, not as an
    // absolute number.
    int runsBefore = yt.runs();
    // Without this a flash from the row before would still be found in the captured text.
    w.clear();
    type(r.keys);
    LogCapture logs;
    EXPECT_EQ(addLibraryEntry(w, *in), r.want);
    EXPECT_TRUE(contains(w.text(), "ADD: paste URL or video ID"));
    if (r.wantURL) {
      EXPECT_EQ(yt.runs(), runsBefore + 1);
      EXPECT_EQ(yt.lastArgs().back(), *r.wantURL);
    } else {
      // Refused, empty and unfinished answers must stop before yt-dlp is started, not merely have
      // its result ignored.
      EXPECT_EQ(yt.runs(), runsBefore);
    }
    EXPECT_EQ(file(), r.after);
    if (r.flash.empty()) EXPECT_FALSE(anyColouredStatus()) << quote(w.text());
    else EXPECT_TRUE(shown(r.flash)) << quote(w.text());
  }
}

TEST_F(AddTest, DamagedFileIsNamedInTheLog) {
  // A complete JSON array followed by more text: a parser that stopped after the first value would
  // take this for an empty library and overwrite it.
  dir.write("streams.json", "[] trailing");
  yt.respond("New\n", "", 0);
  type("https://e.com/new\r");
  LogCapture logs;
  EXPECT_EQ(addLibraryEntry(w, *in), "the library file is damaged - nothing was changed");
  auto lines = logs.lines();
  // The length test demands that a reason follows "failed: ". The reason's wording is not fixed
  // here; it is cut from this line and must turn up again in the line about the add.
  auto parse = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with("library: parse " + path + " failed: ") && l.size() > ("library: parse " + path + " failed: ").size();
  });
  EXPECT_NE(parse, lines.end());
  EXPECT_TRUE(logs.has("library: add of \"https://e.com/new\" not saved - " + path + " could not be parsed: " +
                       parse->substr(("library: parse " + path + " failed: ").size())));
  EXPECT_EQ(file(), "[] trailing");
}

TEST_F(AddTest, UnreadableFileIsNotReplaced) {
  // A directory in the file's place makes the read fail whatever rights the test runs with, which
  // permission bits would not do for root. The file inside it shows afterwards that it was left
  // alone.
  fs::create_directory(path);
  dir.write("streams.json/keep", "x");
  yt.respond("New\n", "", 0);
  type("https://e.com/new\r");
  EXPECT_EQ(addLibraryEntry(w, *in), "the library file cannot be read - nothing was changed");
  EXPECT_EQ(platform::readFile(dir.file("streams.json/keep")).value_or(""), "x");
}

// Why nothing was saved reaches the caller without the sysop's paths; the
// log has the error with them.
TEST_F(AddTest, FailedSavesAreLoggedAndTheNoticeNamesNoPath) {
  struct Row {
    const char* name;
    std::function<void()> make;
    std::string want;  // the notice
  };
  // Declared outside the loop so that a lock taken by a row's make is still held while the
  // dialogue runs.
  std::optional<platform::ExclusiveFileLock> other;
  const std::vector<Row> rows = {
      {"missing directory",
       [&] {
         path = dir.file("no-such-dir/streams.json");
         setenv("VIDLARK_LIBRARY_PATH", path.c_str(), 1);
       },
       "the library file could not be written - nothing was changed"},
      {"lock file cannot be made", [&] { fs::create_directory(path + ".lock"); },
       "the library file could not be written - nothing was changed"},
      {"another node holds the lock",
       [&] {
         // The test itself plays the other node. The lock is moved into the outer variable because
         // a local one would end with this lambda, before the dialogue tries to save.
         auto l = platform::ExclusiveFileLock::acquire(path + ".lock", std::chrono::milliseconds(0));
         ASSERT_TRUE(l) << l.error().message;
         other.emplace(std::move(*l));
       },
       "the library is busy - nothing was changed"},
      {"damaged file", [&] { dir.write("streams.json", "[] ]"); }, "the library file is damaged - nothing was changed"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The first row changes both the path and the environment variable, so both are put back
    // before anything is removed.
    path = dir.file("streams.json");
    setenv("VIDLARK_LIBRARY_PATH", path.c_str(), 1);
    fs::remove_all(path);
    // The lock is let go before its file is removed. remove_all is used because one row makes a
    // directory of that name.
    other.reset();
    fs::remove_all(path + ".lock");
    r.make();
    // Taken after make, so the comparison below is with the state the row arranged, damaged
    // content or missing file included.
    const std::optional<std::string> before = file();
    yt.respond("New\n", "", 0);
    type("https://e.com/new\r");
    LogCapture logs;
    std::string msg = addLibraryEntry(w, *in);
    EXPECT_EQ(msg, r.want);
    EXPECT_FALSE(contains(msg, dir.path())) << msg;
    auto lines = logs.lines();
    const std::string prefix = "library: add of \"https://e.com/new\" not saved - ";
    // One and the same line must carry the prefix and the directory. The error text between them
    // is left open, as it differs from row to row.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.starts_with(prefix) && contains(l, dir.path());
    })) << ::testing::PrintToString(lines);
    EXPECT_EQ(file(), before);
  }
}

using EditTest = DialogueTest;

TEST_F(EditTest, Outcomes) {
  const Entries three = {{"first", "https://1"}, {"second", "https://2"}, {"third", "https://3"}};
  struct Row {
    const char* name;
    Entries entries;
    std::size_t pos;
    std::string keys;
    std::string out, err;             // yt-dlp's answer
    int status;
    std::optional<std::string> wantURL;  // the URL looked up; nullopt: no lookup
    // nullopt and an empty list mean different things: nothing was saved, against a library saved
    // with no entries left, as after deleting the only one.
    std::optional<Entries> saved;     // the file after; nullopt: unchanged
    std::string flash;                // "" when nothing is flashed
  };
  // The choice is trimmed and its case ignored, so " DELETE " deletes, but "del" is no
  // abbreviation and cancels. An error from yt-dlp is flashed without its "ERROR: " prefix and
  // without the request to report it. In the row with controls the escape sequences vanish and the
  // text stops at the line break, which leaves "HTTP Error 404:".
  const std::vector<Row> rows = {
      {"d deletes", three, 1, "d\r", "", "", 0, std::nullopt, Entries{three[0], three[2]}, "\33[92mdeleted\33[0m"},
      {"Delete deletes", three, 0, "Delete\r", "", "", 0, std::nullopt, Entries{three[1], three[2]},
       "\33[92mdeleted\33[0m"},
      {"DELETE deletes", three, 2, " DELETE \r", "", "", 0, std::nullopt, Entries{three[0], three[1]},
       "\33[92mdeleted\33[0m"},
      {"deleting the only entry", {three[0]}, 0, "d\r", "", "", 0, std::nullopt, Entries{}, "\33[92mdeleted\33[0m"},
      {"del cancels", three, 1, "del\r", "", "", 0, std::nullopt, std::nullopt, ""},
      {"x cancels", three, 1, "x\r", "", "", 0, std::nullopt, std::nullopt, ""},
      {"empty choice cancels", three, 1, "\r", "", "", 0, std::nullopt, std::nullopt, ""},
      {"end of input cancels", three, 1, "", "", "", 0, std::nullopt, std::nullopt, ""},
      {"rename", three, 1, "R\rMy own title\r", "", "", 0, std::nullopt,
       Entries{three[0], {"My own title", "https://2"}, three[2]}, "\33[92mrenamed\33[0m"},
      {"rename cancelled", three, 1, "rename\r  \r", "", "", 0, std::nullopt, std::nullopt, ""},
      {"new URL from a video ID replaces a hand-set title", three, 2, "u\rdQw4w9WgXcQ\r", "Looked Up\n", "", 0,
       kWatch + "dQw4w9WgXcQ", Entries{three[0], three[1], {"Looked Up", kWatch + "dQw4w9WgXcQ"}},
       "\33[92mupdated\33[0m"},
      {"new URL whose lookup fails", three, 0, "URL\rhttps://e.com/bad\r", "",
       "ERROR: Unsupported URL: https://e.com/bad - please report this issue\n", 1, "https://e.com/bad",
       std::nullopt, "\33[91merror: Unsupported URL: https://e.com/bad\33[0m"},
      {"new URL whose lookup fails with controls in its error", three, 0, "u\rhttps://e.com/bad\r", "",
       "ERROR: \033[2J\033]0;owned\007HTTP Error 404:\r\nNot \033P0;0;8q#0~~~\033\\Found\xc2\x9b" "c\n", 1,
       "https://e.com/bad", std::nullopt, "\33[91merror: HTTP Error 404:\33[0m"},
      {"new URL beginning with - is refused", three, 0, "u\r-o/tmp/x\r", "t\n", "", 0, std::nullopt, std::nullopt,
       "\33[91merror: " + std::string(refusedURLText) + "\33[0m"},
      {"new URL cancelled", three, 0, "u\r\r", "t\n", "", 0, std::nullopt, std::nullopt, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.write("streams.json", encodeLibrary(r.entries));
    yt.respond(r.out, r.err, r.status);
    int runsBefore = yt.runs();
    w.clear();
    type(r.keys);
    // The dialogue changes the list it is given, so it gets a copy and the row keeps the original
    // for the checks.
    Entries entries = r.entries;
    editLibraryEntry(w, *in, entries, r.pos);
    // The title comes from the row, not from the edited copy: after a delete the copy may have no
    // entry at this position, and after a rename it holds the new title.
    EXPECT_TRUE(shown("\33[93mediting: " + r.entries[r.pos].Title + "\33[0m")) << quote(w.text());
    if (r.wantURL) {
      EXPECT_EQ(yt.runs(), runsBefore + 1);
      EXPECT_EQ(yt.lastArgs().back(), *r.wantURL);
    } else {
      EXPECT_EQ(yt.runs(), runsBefore);
    }
    // The file and the list in memory must agree after a save, and both must be untouched without
    // one.
    if (r.saved) {
      EXPECT_EQ(file(), encodeLibrary(*r.saved));
      EXPECT_EQ(entries, *r.saved);
    } else {
      EXPECT_EQ(file(), encodeLibrary(r.entries));
      EXPECT_EQ(entries, r.entries);
    }
    if (r.flash.empty()) EXPECT_FALSE(anyColouredStatus()) << quote(w.text());
    else EXPECT_TRUE(shown(r.flash)) << quote(w.text());
  }
}

TEST_F(EditTest, LongTitleIsShortenedInTheStatusLine) {
  struct Row {
    std::string title, shown;
  };
  const std::string forty = "0123456789012345678901234567890123456789";
  // The limit is 40 columns. Forty characters pass whole; 45 become 39 and the mark \257. The note
  // turns into one "?", so "? " with 37 digits and the mark again makes 40. The accented letter
  // counts as one column, not two bytes.
  for (const Row& r : {Row{forty, forty}, Row{forty + "ABCDE", forty.substr(0, 39) + "\257"},
                       // On this CP437 screen a note has no glyph of its own.
                       Row{"\xe2\x99\xaa " + forty + " \xe2\x99\xaa", "? " + forty.substr(0, 37) + "\257"},
                       Row{"Caf\xc3\xa9", "Caf\202"}}) {
    w.clear();
    type("x\r");
    Entries entries = {{r.title, "https://u"}};
    editLibraryEntry(w, *in, entries, 0);
    EXPECT_TRUE(shown("\33[93mediting: " + r.shown + "\33[0m")) << quote(w.text());
  }
}

// Each way a delete can fail to be saved: logged with the error, which
// names the library's path, and flashed without it.
TEST_F(EditTest, FailedSavesAreLoggedAndFlashedWithoutPaths) {
  const Entries two = {{"a", "https://a"}, {"b", "https://b"}};
  struct Row {
    const char* name;
    std::function<void()> make;
    std::string flash;
    std::string logPrefix;
  };
  std::optional<platform::ExclusiveFileLock> other;
  // Log lines may name the path and the entry's URL; the flash may not name the path. The row for
  // the lock file expects a line from the save itself instead of this prefix.
  const std::string notSaved = "library: delete of \"a\" (\"https://a\") not saved - ";
  // Each make runs on a freshly written library of two entries and spoils one thing. In the last
  // row the first entry is taken out of the file, so the dialogue finds nothing to delete and must
  // say so instead of deleting its neighbour.
  const std::vector<Row> rows = {
      {"a directory in its place",
       [&] {
         fs::remove(path);
         fs::create_directory(path);
         dir.write("streams.json/keep", "x");
       },
       "\33[91merror saving: the library file cannot be read\33[0m", notSaved + path + " could not be read: "},
      {"lock file cannot be made", [&] { fs::create_directory(path + ".lock"); },
       "\33[91merror saving: the library file could not be written\33[0m", "library: save failed: open " + path + ".lock"},
      {"another node holds the lock",
       [&] {
         auto l = platform::ExclusiveFileLock::acquire(path + ".lock", std::chrono::milliseconds(0));
         ASSERT_TRUE(l) << l.error().message;
         other.emplace(std::move(*l));
       },
       "\33[91merror saving: the library is busy\33[0m", notSaved + "lock " + path + ".lock: held by another process"},
      {"the entry is gone", [&] { dir.write("streams.json", encodeLibrary({{"b", "https://b"}})); },
       "\33[91mnot saved: another caller changed or removed this entry\33[0m",
       notSaved + path + " no longer holds that entry"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(path);
    other.reset();
    fs::remove_all(path + ".lock");
    dir.write("streams.json", encodeLibrary(two));
    r.make();
    // Empty when a directory stands in the file's place, since there is no content to compare; the
    // check at the end of the loop then looks at the file inside that directory.
    const std::optional<std::string> before = fs::is_regular_file(path) ? file() : std::nullopt;
    w.clear();
    type("d\r");
    Entries entries = two;
    LogCapture logs;
    editLibraryEntry(w, *in, entries, 0);
    EXPECT_TRUE(shown(r.flash)) << quote(w.text());
    // Covers all that was written to the screen, not just the status line.
    EXPECT_FALSE(contains(w.text(), dir.path()));
    auto lines = logs.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(r.logPrefix); }))
        << ::testing::PrintToString(lines);
    // A delete that could not be saved must not disappear from the caller's list either.
    EXPECT_EQ(entries, two);
    if (before) EXPECT_EQ(file(), before);
    else EXPECT_EQ(platform::readFile(dir.file("streams.json/keep")).value_or(""), "x");
  }
}

// The dialogue opened on the list as it was; by the save other nodes have
// changed the file. The change lands on the chosen entry in the file as it is
// then, and never on another entry or over another node's change.
TEST_F(EditTest, StaleDialogues) {
  const StreamEntry a{"a", "https://a"}, b{"b", "https://b"}, c{"c", "https://c"};
  // The values of the extra keys are raw JSON text, so the string carries its own quotes and the
  // array its brackets. They have to come through a rename or a new URL unchanged.
  const StreamEntry tagged{"t", "https://t", {{"added_by", "\"SYSOP\""}, {"tags", "[\"jazz\",1]"}}};
  struct Row {
    const char* name;
    Entries seen;                    // the list the dialogue opened on
    std::size_t pos;
    Entries now;                     // the file when the dialogue started saving
    std::string keys;
    std::string lookedUp;            // yt-dlp's title for a new URL
    Entries after;
    std::string flash;
  };
  const std::string gone = "\33[91mnot saved: another caller changed or removed this entry\33[0m";
  // The position in the old list is not trusted as a position in the file. With a, b, c seen and
  // b, c in the file, deleting position 1 must remove b, now at 0, and leave c. A changed title or
  // URL means the entry is gone. Of two equal entries the second is changed while both exist; when
  // one is left, that one is taken.
  const std::vector<Row> rows = {
      {"rename after another node added", {a, b}, 1, {a, b, c}, "r\rB2\r", "", {a, {"B2", b.URL}, c},
       "\33[92mrenamed\33[0m"},
      {"delete after another node deleted the entry before it", {a, b, c}, 1, {b, c}, "d\r", "", {c},
       "\33[92mdeleted\33[0m"},
      {"delete after another node added", {a, b}, 0, {a, b, c}, "d\r", "", {b, c}, "\33[92mdeleted\33[0m"},
      {"new URL after another node renamed another entry", {a, b}, 1, {{"A2", a.URL}, b}, "u\rhttps://n\r", "N",
       {{"A2", a.URL}, {"N", "https://n"}}, "\33[92mupdated\33[0m"},
      {"delete an entry another node deleted", {a, b}, 1, {a}, "d\r", "", {a}, gone},
      {"rename an entry another node renamed", {a, b}, 1, {a, {"B3", b.URL}}, "r\rB2\r", "", {a, {"B3", b.URL}}, gone},
      {"rename an entry another node re-pointed", {a, b}, 0, {{"a", "https://x"}, b}, "r\rA2\r", "",
       {{"a", "https://x"}, b}, gone},
      {"new URL for an entry another node deleted", {a, b}, 0, {b}, "u\rhttps://n\r", "N", {b}, gone},
      {"the second of two equal entries", {a, b, a}, 2, {a, b, a}, "r\rA2\r", "", {a, b, {"A2", a.URL}},
       "\33[92mrenamed\33[0m"},
      {"the second of two equal entries after the first was deleted", {a, b, a}, 2, {b, a}, "d\r", "", {b},
       "\33[92mdeleted\33[0m"},
      {"rename keeps the entry's other keys", {a, tagged}, 1, {a, tagged}, "r\rT2\r", "",
       {a, {"T2", tagged.URL, tagged.Extra}}, "\33[92mrenamed\33[0m"},
      {"new URL keeps the entry's other keys", {tagged}, 0, {tagged, c}, "u\rhttps://n\r", "N",
       {{"N", "https://n", tagged.Extra}, c}, "\33[92mupdated\33[0m"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The file already holds the other nodes' changes when the dialogue starts, while the list
    // passed in below is the older one. That gives the dialogue the same mismatch as a change made
    // while it was open.
    dir.write("streams.json", encodeLibrary(r.now));
    yt.respond(r.lookedUp + "\n", "", 0);
    w.clear();
    type(r.keys);
    Entries entries = r.seen;
    editLibraryEntry(w, *in, entries, r.pos);
    EXPECT_EQ(file(), encodeLibrary(r.after));
    EXPECT_TRUE(shown(r.flash)) << quote(w.text());
    // After a save the list must equal the whole file, with other nodes' entries in it. When the
    // entry was gone, the list's content is left unchecked.
    if (r.flash != gone) {
      EXPECT_EQ(entries, r.after);
    }
  }
}

TEST_F(EditTest, SaveFailureIsFlashedAsPrintableText) {
  // The error names the library's path, which here holds a title change and a screen erase.
  path = dir.file("lib\033]0;owned\007\033[2J");
  // SetUp exported the earlier path, so the variable has to follow the new one.
  setenv("VIDLARK_LIBRARY_PATH", path.c_str(), 1);
  // With a directory there the library cannot be read, and the delete ends in an error.
  fs::create_directory(path);
  type("d\r");
  Entries entries = {{"a", "https://a"}, {"b", "https://b"}};
  editLibraryEntry(w, *in, entries, 0);
  const std::string flash = cursorPos(24, 2) + "\33[91merror saving: ";
  auto at = w.text().find(flash);
  // Stops the test here, because the offsets below would be meaningless without a match.
  ASSERT_NE(at, std::string::npos) << quote(w.text());
  auto end = w.text().find("\33[0m", at + flash.size());
  ASSERT_NE(end, std::string::npos);
  std::string shown = w.text().substr(at + flash.size(), end - at - flash.size());
  EXPECT_FALSE(shown.empty());
  // Read as unsigned so that the shortening mark 0257 compares as 175 and not as a negative
  // number. Apart from it only printable ASCII passes; an ESC or BEL from the path would fail.
  for (unsigned char c : shown) EXPECT_TRUE((c >= 0x20 && c < 0x7f) || c == 0257) << quote(shown);
}

}  // namespace
}  // namespace vidlark::library
