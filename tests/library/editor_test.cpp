/*
 * Runs the add and edit dialogues of the library from scripted keys to their end, then checks what
 * they left behind: the bytes on the screen, the library file, the yt-dlp call and the log. The
 * fixture points VIDLARK_LIBRARY_PATH into a temporary directory, so the dialogues read and write
 * a real file, while the yt-dlp answer is set beforehand. The keys must be typed before the
 * dialogue is called, because it reads them from an input that is already closed. Most cases are
 * table rows that share one fixture, so each row first resets the file, the answer and the
 * captured screen.
 */
#include "library/editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/text.h"
#include "library/library_file.h"
#include "library/stream_url.h"
#include "library/stream_entry_compare.h"
#include "platform/file.h"
#include "source/fake_ytdlp.h"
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

// A bare video ID is expected to be looked up and stored as this prefix followed by the ID.
const std::string kWatch = "https://www.youtube.com/watch?v=";

// The texts passed in mostly end in a reset of their own, so a match then needs two resets in a
// row: one from the text and one that closes the status line.
std::string statusText(const std::string& text) { return cursorPos(24, 2) + text + "\033[0m"; }

// One dialogue against real files and a stand-in yt-dlp: the caller's keys
// are pushed before it starts and input ends after them.
class DialogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("streams.json");
    // The environment belongs to the whole process, hence the unset in TearDown. A test that
    // changes path afterwards must call setenv again, or the dialogue still uses the old one.
    setenv("VIDLARK_LIBRARY_PATH", path.c_str(), 1);
  }
  void TearDown() override { unsetenv("VIDLARK_LIBRARY_PATH"); }

  void type(const std::string& keys) {
    // A new reader and a new ConnInput for each call, so that keys left unread by one row cannot
    // reach the next. Closing the reader makes the dialogue see end of input instead of waiting
    // for more keys; with empty keys that is all it sees.
    raw = std::make_shared<ScriptedReader>();
    if (!keys.empty()) raw->push(keys);
    raw->close();
    in = std::make_unique<term::ConnInput>(raw);
  }
  std::optional<std::string> file() const {
    // Tells three states apart: nullopt for no file, the bytes of a readable one, and
    // "<unreadable>" for something that exists but cannot be read.
    if (!fs::exists(path)) return std::nullopt;
    return platform::readFile(path).value_or("<unreadable>");
  }
  bool shown(const std::string& text) const { return contains(w.text(), statusText(text)); }
  bool anyColouredStatus() const {
    // Green and red mark results. The yellow \33[93m of the "editing:" line is left out, since
    // that line appears even when the caller cancels.
    for (const char* c : {"\33[92m", "\33[91m"})
      if (contains(w.text(), cursorPos(24, 2) + c)) return true;
    return false;
  }

  TempDir dir;
  std::string path;
  FakeYtdlp yt;
  CaptureWriter w;
  std::shared_ptr<ScriptedReader> raw;
  std::unique_ptr<term::ConnInput> in;
};

using AddTest = DialogueTest;

TEST_F(AddTest, Outcomes) {
  const std::string title45 = "Caf\xc3\xa9 Lo-fi Radio - beats to relax and study to";  // 45 bytes after filtering
  // Valid JSON whose second url is a number. The good first entry must not lead to a partial load,
  // because saving that would drop the second one.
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
  // An answer of 11 bytes is taken as a video ID, even "has a space" or one that begins with "-";
  // a longer one beginning with "-" is refused before yt-dlp runs. The flash holds at most 40
  // bytes: the filtered title has 45, so its first 39 are shown and \257 marks the cut. A failed
  // lookup that prints nothing is reported by its exit status.
  const std::vector<Row> rows = {
      {"video ID, first add creates the file", "dQw4w9WgXcQ\r", std::nullopt, "Never Gonna Give You Up\n", "", 0, "",
       kWatch + "dQw4w9WgXcQ", encodeLibrary({{"Never Gonna Give You Up", kWatch + "dQw4w9WgXcQ"}}),
       "\33[92msaved: Never Gonna Give You Up\33[0m"},
      {"link appended, title stored unfiltered, flashed filtered and shortened", "  https://e.com/v?id=1  \r",
       encodeLibrary({{"old", "https://old"}}), title45 + "\n", "", 0, "", "https://e.com/v?id=1",
       encodeLibrary({{"old", "https://old"}, {title45, "https://e.com/v?id=1"}}),
       "\33[92msaved: Caf Lo-fi Radio - beats to relax and st\257\33[0m"},
      {"11 bytes with a blank is expanded, then fails at the lookup", "has a space\r", std::nullopt, "",
       "ERROR: [youtube] has a space: not a valid URL\n", 1, "ERROR: [youtube] has a space: not a valid URL",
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
    // The count runs on through all rows, so each row compares against its own start.
    int runsBefore = yt.runs();
    w.clear();
    type(r.keys);
    LogCapture logs;
    // An empty message stands for success and for cancelling alike; the file and the flash below
    // tell the two apart.
    EXPECT_EQ(addLibraryEntry(w, *in), r.want);
    EXPECT_TRUE(contains(w.text(), "ADD: paste URL or video ID"));
    if (r.wantURL) {
      EXPECT_EQ(yt.runs(), runsBefore + 1);
      EXPECT_EQ(yt.lastArgs().back(), *r.wantURL);
    } else {
      EXPECT_EQ(yt.runs(), runsBefore);
    }
    EXPECT_EQ(file(), r.after);
    if (r.flash.empty()) EXPECT_FALSE(anyColouredStatus()) << quote(w.text());
    else EXPECT_TRUE(shown(r.flash)) << quote(w.text());
  }
}

TEST_F(AddTest, DamagedFileIsNamedInTheLog) {
  dir.write("streams.json", "[] trailing");
  yt.respond("New\n", "", 0);
  type("https://e.com/new\r");
  LogCapture logs;
  EXPECT_EQ(addLibraryEntry(w, *in), "the library file is damaged - nothing was changed");
  auto lines = logs.lines();
  // The reason comes from the JSON parser, so its wording is not fixed here. It only has to be
  // there, and the second log line must repeat it exactly.
  auto parse = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with("library: parse " + path + " failed: ") && l.size() > ("library: parse " + path + " failed: ").size();
  });
  EXPECT_NE(parse, lines.end());
  EXPECT_TRUE(logs.has("library: add of \"https://e.com/new\" not saved - " + path + " could not be parsed: " +
                       parse->substr(("library: parse " + path + " failed: ").size())));
  EXPECT_EQ(file(), "[] trailing");
}

TEST_F(AddTest, UnreadableFileIsNotReplaced) {
  // A directory in the file's place exists but cannot be read as a file. The entry inside it shows
  // afterwards that nothing was put in its place.
  fs::create_directory(path);
  dir.write("streams.json/keep", "x");
  yt.respond("New\n", "", 0);
  type("https://e.com/new\r");
  EXPECT_EQ(addLibraryEntry(w, *in), "the library file cannot be read - nothing was changed");
  EXPECT_EQ(platform::readFile(dir.file("streams.json/keep")).value_or(""), "x");
}

TEST_F(AddTest, SaveFailureIsReturnedUnlogged) {
  // The missing parent directory looks like a library that does not exist yet, so the add gets
  // past loading and lookup and fails only at the save.
  path = dir.file("no-such-dir/streams.json");
  setenv("VIDLARK_LIBRARY_PATH", path.c_str(), 1);
  yt.respond("New\n", "", 0);
  type("https://e.com/new\r");
  LogCapture logs;
  std::string msg = addLibraryEntry(w, *in);
  EXPECT_TRUE(contains(msg, "No such file or directory")) << msg;
  // The add dialogue hands the error back to its caller instead of logging it; the edit dialogue,
  // tested below, logs it itself.
  for (const auto& l : logs.lines()) EXPECT_FALSE(l.starts_with("library: save failed")) << l;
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
    std::optional<Entries> saved;     // the file after; nullopt: not written
    std::string flash;                // "" when nothing is flashed
  };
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
       std::nullopt, "\33[91merror: ERROR: Unsupported URL: https://e.com/b\257\33[0m"},
      {"new URL whose lookup fails with controls in its error", three, 0, "u\rhttps://e.com/bad\r", "",
       "ERROR: \033[2J\033]0;owned\007HTTP Error 404:\r\nNot \033P0;0;8q#0~~~\033\\Found\xc2\x9b" "c\n", 1,
       "https://e.com/bad", std::nullopt, "\33[91merror: ERROR: HTTP Error 404: Not Found\33[0m"},
      {"new URL beginning with - is refused", three, 0, "u\r-o/tmp/x\r", "t\n", "", 0, std::nullopt, std::nullopt,
       "\33[91merror: " + std::string(refusedURLText) + "\33[0m"},
      {"new URL cancelled", three, 0, "u\r\r", "t\n", "", 0, std::nullopt, std::nullopt, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(path);
    yt.respond(r.out, r.err, r.status);
    int runsBefore = yt.runs();
    w.clear();
    type(r.keys);
    // The dialogue changes the list it is given, so it works on a copy; the row's own list still
    // holds the old title for the "editing:" check.
    Entries entries = r.entries;
    editLibraryEntry(w, *in, entries, r.pos);
    EXPECT_TRUE(shown("\33[93mediting: " + r.entries[r.pos].Title + "\33[0m")) << quote(w.text());
    if (r.wantURL) {
      EXPECT_EQ(yt.runs(), runsBefore + 1);
      EXPECT_EQ(yt.lastArgs().back(), *r.wantURL);
    } else {
      EXPECT_EQ(yt.runs(), runsBefore);
    }
    if (r.saved) {
      // File and list in memory must agree after a save. Deleting the only entry writes an empty
      // library rather than removing the file.
      EXPECT_EQ(file(), encodeLibrary(*r.saved));
      EXPECT_EQ(entries, *r.saved);
    } else {
      // The path was cleared at the start of the row, so a missing file proves that nothing was
      // saved.
      EXPECT_EQ(file(), std::nullopt);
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
  // 40 bytes fit as they are; 45 become 39 and the mark. In the third title filtering removes the
  // two notes but leaves a blank at each end, 42 bytes in all, so the blanks must be trimmed
  // before the length is measured.
  for (const Row& r : {Row{forty, forty}, Row{forty + "ABCDE", forty.substr(0, 39) + "\257"},
                       Row{"\xe2\x99\xaa " + forty + " \xe2\x99\xaa", forty}}) {
    w.clear();
    type("x\r");
    Entries entries = {{r.title, "https://u"}};
    editLibraryEntry(w, *in, entries, 0);
    EXPECT_TRUE(shown("\33[93mediting: " + r.shown + "\33[0m")) << quote(w.text());
  }
}

TEST_F(EditTest, SaveFailureIsLoggedAndFlashed) {
  // The entries come from the argument and not from the file, so the directory in its place is
  // first felt when the list is saved.
  fs::create_directory(path);
  dir.write("streams.json/keep", "x");
  type("d\r");
  Entries entries = {{"a", "https://a"}, {"b", "https://b"}};
  LogCapture logs;
  editLibraryEntry(w, *in, entries, 0);
  auto lines = logs.lines();
  auto saveLine = std::find_if(lines.begin(), lines.end(),
                               [](const std::string& l) { return l.starts_with("library: save failed: "); });
  ASSERT_NE(saveLine, lines.end());
  // The system's wording is taken from the log, so the flash can be compared with it without
  // fixing the text here.
  std::string error = saveLine->substr(std::string("library: save failed: ").size());
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(shown("\33[91merror saving: " + shortenForStatus(error) + "\33[0m")) << quote(w.text());
  EXPECT_EQ(platform::readFile(dir.file("streams.json/keep")).value_or(""), "x");
}

TEST_F(EditTest, SaveFailureIsFlashedAsPrintableText) {
  // The error names the library's path, which here holds a title change and a screen erase.
  path = dir.file("lib\033]0;owned\007\033[2J");
  setenv("VIDLARK_LIBRARY_PATH", path.c_str(), 1);
  fs::create_directory(path);
  type("d\r");
  Entries entries = {{"a", "https://a"}, {"b", "https://b"}};
  editLibraryEntry(w, *in, entries, 0);
  const std::string flash = cursorPos(24, 2) + "\33[91merror saving: ";
  auto at = w.text().find(flash);
  ASSERT_NE(at, std::string::npos) << quote(w.text());
  // The search begins behind the opening colour code, so the slice below is exactly the error text
  // between the prefix and the reset.
  auto end = w.text().find("\33[0m", at + flash.size());
  ASSERT_NE(end, std::string::npos);
  std::string shown = w.text().substr(at + flash.size(), end - at - flash.size());
  EXPECT_FALSE(shown.empty());
  // As an unsigned char the cut mark compares equal to 0257; where plain char is signed it would
  // be negative and fail. An escape byte (0x1b) or BEL (0x07) lies below 0x20 and fails the test.
  for (unsigned char c : shown) EXPECT_TRUE((c >= 0x20 && c < 0x7f) || c == 0257) << quote(shown);
}

}  // namespace
}  // namespace vidlark::library
