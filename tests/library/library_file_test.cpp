/*
 * Exercises the stream library at three levels: its JSON text form, the file it lives in, and
 * edits made while other nodes change the same file. The text and merge tests call encodeLibrary,
 * parseLibrary and applyEdit on values in memory, while the LibraryFileTest cases go through
 * loadLibrary, saveLibrary and saveEdit. Those functions take no path, so the fixture steers them
 * with the VIDLARK_LIBRARY_PATH environment variable, which points into a temporary directory.
 * Table tests name each row with SCOPED_TRACE, and those on files clear what the row before left
 * behind before they build their own state.
 */
#include "library/library_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/text.h"
#include "library/stream_url.h"
#include "library/stream_entry_compare.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "test_util.h"

namespace vidlark::library {

namespace {
namespace fs = std::filesystem;
using Entries = std::vector<StreamEntry>;
using testing::LogCapture;
using testing::TempDir;

std::string entryDoc(const std::string& title, const std::string& url) {
  return "[\n  {\n    \"title\": \"" + title + "\",\n    \"url\": \"" + url + "\"\n  }\n]";
}

// Written by the door: the exact document, which reads back as the entries
// (with each byte of invalid UTF-8 as U+FFFD).
TEST(LibraryWriterTest, EncodesAndReadsBack) {
  struct Row {
    const char* name;
    Entries entries;
    std::string doc;
    // Left empty when the document reads back as the same entries. Only the rows whose entries
    // change on the way fill it in.
    Entries readBack;
  };
  const std::string fffd = "\xef\xbf\xbd";
  // Invalid bytes are replaced one for one, not one per broken sequence. In the last row the
  // surrogate gives 3 replacements, the overlong form 2 and the value beyond the range 4, hence 9
  // after the parenthesis. The literal is split before the b because a hex escape takes every hex
  // digit that follows it. The byte 7f is not escaped, unlike the control bytes below 20.
  std::vector<Row> rows = {
      {"empty", {}, "[]", {}},
      {"plain", {{"Lo-fi radio", "https://example.com/live"}}, entryDoc("Lo-fi radio", "https://example.com/live"), {}},
      {"two",
       {{"a", "1"}, {"b", "2"}},
       "[\n  {\n    \"title\": \"a\",\n    \"url\": \"1\"\n  },\n  {\n    \"title\": \"b\",\n    \"url\": \"2\"\n  }\n]",
       {}},
      {"html-safe and control escapes",
       {{"Rock & Roll <live> \"x\" \\ /", "a\nb\rc\td\be\ff\x01g\x1f\x7f"}},
       entryDoc("Rock \\u0026 Roll \\u003clive\\u003e \\\"x\\\" \\\\ /",
                "a\\nb\\rc\\td\\be\\ff\\u0001g\\u001f\x7f"),
       {}},
      {"UTF-8 kept, line and paragraph separators escaped",
       {{"Caf\xc3\xa9 \xe2\x80\xa8|\xe2\x80\xa9 \xf0\x9f\x8e\xb5", "u"}},
       entryDoc("Caf\xc3\xa9 \\u2028|\\u2029 \xf0\x9f\x8e\xb5", "u"),
       {}},
      {"invalid UTF-8 byte by byte",
       // a stray byte, a cut sequence, a surrogate, an overlong form, beyond U+10FFFF
       {{"a\xff" "b\xc3(\xed\xa0\x80\xc0\xaf\xf4\x90\x80\x80", "\xe2\x82"}},
       entryDoc("a\\ufffdb\\ufffd(\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd",
                "\\ufffd\\ufffd"),
       {{"a" + fffd + "b" + fffd + "(" + fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd + fffd,
         fffd + fffd}}},
  };
  // The value half of an extra pair is JSON text, not plain text: the string SYSOP carries its own
  // quotes and the array goes out unchanged. Extra keys follow url in the order of the vector.
  rows.push_back({"other keys after title and url",
                  {{"a", "1", {{"added_by", "\"SYSOP\""}, {"tags", "[\"x\",2]"}}}, {"b", "2"}},
                  "[\n  {\n    \"title\": \"a\",\n    \"url\": \"1\",\n    \"added_by\": \"SYSOP\",\n    \"tags\": "
                  "[\"x\",2]\n  },\n  {\n    \"title\": \"b\",\n    \"url\": \"2\"\n  }\n]",
                  {}});
  // The reader matches title and url in any capitalisation, and a later key wins. An extra key URL
  // written after url would therefore replace the real address at the next load. The values cut
  // and two would break the document or add a second value to it, so only ok is left.
  rows.push_back({"other keys that are not JSON text or that read as title or url are left out",
                  {{"a", "1", {{"cut", "{\"n\":"}, {"URL", "\"x\""}, {"Title", "\"y\""}, {"two", "1 2"}, {"ok", "3"}}}},
                  "[\n  {\n    \"title\": \"a\",\n    \"url\": \"1\",\n    \"ok\": 3\n  }\n]",
                  {{"a", "1", {{"ok", "3"}}}}});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(encodeLibrary(r.entries), r.doc);
    auto back = parseLibrary(r.doc);
    ASSERT_TRUE(back) << back.error().message;
    // For the row with no entries both sides of this choice are empty, so the fallback does no
    // harm there.
    EXPECT_EQ(*back, r.readBack.empty() ? r.entries : r.readBack);
  }
}

// Read from a file in any shape: the entries, or a failure; what reads is
// written back in the door's own form.
TEST(LibraryReaderTest, ReadsAndRewrites) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<Entries> want;  // nullopt: must fail
  };
  // Null is accepted as a whole document but not as an element or as a title. A missing title or
  // url reads as empty text, yet one of the wrong type fails the whole file, even when the entries
  // before it are good. The big number is 2^64-1, which a double cannot hold exactly, so the
  // digits must survive as text.
  const std::vector<Row> rows = {
      {"null document", "null", Entries{}},
      {"empty array with blanks", " [ ]\n", Entries{}},
      {"other capitalisation", R"([{"Title":"T","URL":"https://u"}])", Entries{{"T", "https://u"}}},
      {"other keys kept", R"([{"id":5,"title":"t","extra":{"n":[1,null]},"url":"u"}])",
       Entries{{"t", "u", {{"id", "5"}, {"extra", R"({"n":[1,null]})"}}}}},
      {"other keys kept in order, compact, escaped as the door writes",
       "[{\"z\":null,\"title\":\"t\",\"f\":1.5,\"o\":{ \"s\" : \"<&>\\u2028\", \"b\": [true, false] },\"url\":\"u\","
       "\"neg\":-12,\"big\":18446744073709551615,\"bad\":\"a\xff\"}]",
       Entries{{"t", "u",
                {{"z", "null"},
                 {"f", "1.5"},
                 {"o", R"({"s":"\u003c\u0026\u003e\u2028","b":[true,false]})"},
                 {"neg", "-12"},
                 {"big", "18446744073709551615"},
                 {"bad", "\"a\xef\xbf\xbd\""}}}}},
      {"a key that loses to another capitalisation is dropped", R"([{"Title":"a","url":"u","TITLE":"b"}])",
       Entries{{"b", "u"}}},
      {"missing keys", R"([{"url":"u"},{}])", Entries{{"", "u"}, {"", ""}}},
      {"escapes read", R"([{"title":"\u0026 \u003c\u003e \ud83c\udfb5","url":"\/x"}])",
       Entries{{"& <> \xf0\x9f\x8e\xb5", "/x"}}},
      {"raw invalid UTF-8", "[{\"title\":\"a\xff" "b\",\"url\":\"u\"}]", Entries{{"a\xef\xbf\xbd" "b", "u"}}},
      {"number where text belongs", R"([{"title":"ok","url":"u"},{"title":"t","url":5}])", std::nullopt},
      {"null where text belongs", R"([{"title":null,"url":"u"}])", std::nullopt},
      {"array where text belongs", R"([{"title":["t"]}])", std::nullopt},
      {"element not an object", R"([{"title":"t"},1])", std::nullopt},
      {"null element", "[null]", std::nullopt},
      {"object document", R"({"title":"t","url":"u"})", std::nullopt},
      {"string document", "\"streams\"", std::nullopt},
      {"trailing text", R"([{"title":"t","url":"u"}] x)", std::nullopt},
      {"second document", "[] []", std::nullopt},
      {"unterminated", R"([{"title":"t")", std::nullopt},
      {"empty file", "", std::nullopt},
      {"not JSON", "title=t", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = parseLibrary(r.text);
    // Has to be an ASSERT, since the lines below dereference both optionals and may do so only
    // when the two agree.
    ASSERT_EQ(got.has_value(), r.want.has_value()) << (got ? "parsed" : got.error().message);
    if (!got) {
      EXPECT_FALSE(got.error().message.empty());
      continue;
    }
    EXPECT_EQ(*got, *r.want);
    // Compares with the wanted entries once more after a round trip, so normalising a file a
    // second time must change nothing.
    auto again = parseLibrary(encodeLibrary(*got));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *r.want);
  }
}

// Values of other keys nested as deep as the reader allows are kept and
// written back; a file nested deeper fails to parse instead of exhausting
// the stack (the string holds brackets that do not count).
TEST(LibraryReaderTest, NestingIsKeptUpToItsBound) {
  // Builds the given number of arrays around one object and returns the document together with the
  // bare nested value. The string inside the object holds unbalanced brackets and an escaped
  // quote, so a depth count that looks at raw characters or ends the string too early goes wrong.
  auto doc = [](std::size_t levels) {
    std::string deep = std::string(levels, '[') + "{\"k\":\"[[{{\\\"[\"}" + std::string(levels, ']');
    return std::pair{"[{\"title\":\"t\",\"deep\":" + deep + ",\"url\":\"u\"}]", deep};
  };
  const std::size_t most = kMaxLibraryNesting - 3;  // the array, the entry, the innermost object
  auto [text, deep] = doc(most);
  auto got = parseLibrary(text);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->size(), 1u);
  // The nested value is already in compact form, so it must come back byte for byte.
  EXPECT_EQ((*got)[0].Extra, (std::vector<std::pair<std::string, std::string>>{{"deep", deep}}));
  auto again = parseLibrary(encodeLibrary(*got));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *got);

  // The first value is one level past the bound and pins the exact limit. The second is deep
  // enough to threaten the stack of a parser that recurses per level.
  for (std::size_t levels : {most + 1, std::size_t{300000}}) {
    SCOPED_TRACE(levels);
    auto refused = parseLibrary(doc(levels).first);
    ASSERT_FALSE(refused);
    // The message gives the full depth of the file, 300003 for the second value, and not merely
    // the level at which the bound was passed.
    EXPECT_EQ(refused.error().message, strf("values nest %zu levels deep, more than %zu", levels + 3, kMaxLibraryNesting));
  }
}

// A command-line program takes an argument that starts with a dash as an option. Only the first
// character decides here: a dash further on, or one behind a blank, is accepted, and so is the
// empty string.
TEST(StreamURLTest, OptionLikeURLsAreRefused) {
  EXPECT_FALSE(urlSafeForYtdlp("-o/tmp/x"));
  EXPECT_FALSE(urlSafeForYtdlp("--exec=rm"));
  EXPECT_TRUE(urlSafeForYtdlp("https://www.youtube.com/watch?v=-dQw4w9WgXc"));
  EXPECT_TRUE(urlSafeForYtdlp(" -x"));
  EXPECT_TRUE(urlSafeForYtdlp(""));
}

// Gives each test its own directory and makes the library path a file in it. The file does not
// exist until the test writes or saves it.
class LibraryFileTest : public ::testing::Test {
 protected:
  void SetUp() override { usePath(dir.file("streams.json")); }
  // The variable belongs to the whole process, so leaving it set would point later tests at this
  // test's directory.
  void TearDown() override { unsetenv("VIDLARK_LIBRARY_PATH"); }
  // Keeps the member and the environment variable in step. A test that changed only path would
  // check one file while the library used another.
  void usePath(const std::string& p) {
    path = p;
    setenv("VIDLARK_LIBRARY_PATH", p.c_str(), 1);
  }
  // The placeholder matches no valid document, so a failed read shows up as a failed comparison
  // instead of passing for an empty file.
  std::string content() const { return platform::readFile(path).value_or("<unreadable>"); }
  // Sorted because a directory iterator gives names in no fixed order, and the callers compare
  // against a fixed list.
  std::vector<std::string> dirEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  std::string path;
};

// The directory exists and only the file is missing, which is how a new library starts.
// MissingDirectory covers the other case, which is also ok but does leave a log line.
TEST_F(LibraryFileTest, MissingFileIsAnEmptyLibraryWithoutLogLine) {
  LogCapture logs;
  auto load = loadLibraryChecked();
  EXPECT_EQ(load.state, LibraryState::ok);
  EXPECT_TRUE(load.entries.empty());
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(LibraryFileTest, SaveThenLoad) {
  const Entries entries = {{"Rock & Roll", "https://example.com/a"}, {"Caf\xc3\xa9", "https://example.com/b"}};
  ASSERT_TRUE(saveLibrary(entries));
  EXPECT_EQ(content(), encodeLibrary(entries));
  EXPECT_TRUE(contains(content(), "Rock \\u0026 Roll"));
  EXPECT_EQ(loadLibrary(), entries);
  // The lock file stays behind after a save, so it belongs in the expected list.
  EXPECT_EQ(dirEntries(), (std::vector<std::string>{"streams.json", "streams.json.lock"}));  // no temporary file left
  // Only the owner's read and write bits are required, because the process's umask may decide
  // those of group and others. No execute bit may be set for anyone.
  auto perms = fs::status(path).permissions();
  EXPECT_EQ(perms & (fs::perms::owner_read | fs::perms::owner_write),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec), fs::perms::none);

  // An empty list is written as an empty array and does not remove the file.
  ASSERT_TRUE(saveLibrary({}));
  EXPECT_EQ(content(), "[]");
  EXPECT_TRUE(loadLibrary().empty());
}

TEST_F(LibraryFileTest, OtherCapitalisationIsWrittenBackInLowerCase) {
  dir.write("streams.json", R"([{"Title": "T", "URL": "https://u"}])");
  auto entries = loadLibrary();
  ASSERT_EQ(entries, (Entries{{"T", "https://u"}}));
  ASSERT_TRUE(saveLibrary(entries));
  EXPECT_EQ(content(), entryDoc("T", "https://u"));
}

TEST_F(LibraryFileTest, SaveReplacesTheFileInsteadOfRewritingIt) {
  dir.write("streams.json", entryDoc("old", "https://old"));
  // Gives the old file a mode of its own, 0640. A replacement file starts with its own
  // permissions, so the last check holds only if the save carries the old ones over.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A second name for the old file: a rewrite in place would change it too.
  fs::create_hard_link(path, dir.file("old-link"));
  ASSERT_TRUE(saveLibrary({{"new", "https://new"}}));
  EXPECT_EQ(content(), entryDoc("new", "https://new"));
  EXPECT_EQ(platform::readFile(dir.file("old-link")).value_or(""), entryDoc("old", "https://old"));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A reader that takes no lock must find a complete document at every moment, which holds when a
// save swaps in a finished file.
TEST_F(LibraryFileTest, ReadersNeverSeeAHalfWrittenFile) {
  // 2000 entries make a document of more than 150 KB, so a write in place would leave a wide gap
  // for the reader to hit.
  Entries big;
  for (int i = 0; i < 2000; ++i) big.push_back({strf("entry %d with a longer title", i), strf("https://e/%d", i)});
  // The first save comes before the reader starts, since a missing file would count as a bad read.
  ASSERT_TRUE(saveLibrary(big));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      auto text = platform::readFile(path);
      // A failed read counts as bad too, so the file may not vanish between two saves either.
      if (!text || !parseLibrary(*text)) ++bad;
    }
  });
  for (int i = 0; i < 100; ++i) {
    big[0].Title = strf("save %d", i);
    ASSERT_TRUE(saveLibrary(big));
  }
  done = true;
  // Joined before bad is read, so the last read of the loop is counted.
  reader.join();
  EXPECT_EQ(bad, 0);
}

TEST_F(LibraryFileTest, SymbolicLinkKeepsPointingAtTheLibrary) {
  fs::create_directory(dir.file("real"));
  std::string real = dir.file("real/lib.json");
  dir.write("real/lib.json", "[]");
  fs::create_symlink(real, path);
  ASSERT_TRUE(saveLibrary({{"t", "u"}}));
  // Renaming a new file over the link itself would turn it into a regular file and leave the real
  // library at its old content. The save has to find the target first and replace that.
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(platform::readFile(real).value_or(""), entryDoc("t", "u"));
}

TEST_F(LibraryFileTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
  fs::create_directory(path);
  // The directory is given content so the test can tell that the failed save neither replaced nor
  // emptied it.
  dir.write("streams.json/keep", "x");
  auto st = saveLibrary({{"t", "u"}});
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().message.empty());
  EXPECT_EQ(platform::readFile(dir.file("streams.json/keep")).value_or(""), "x");
  // The lock file is expected even though the save failed, while a temporary file is not.
  EXPECT_EQ(dirEntries(), (std::vector<std::string>{"streams.json", "streams.json.lock"}));
}

TEST_F(LibraryFileTest, MissingDirectory) {
  usePath(dir.file("no-such-dir/streams.json"));
  LogCapture logs;
  auto load = loadLibraryChecked();
  EXPECT_TRUE(load.entries.empty());
  EXPECT_EQ(load.state, LibraryState::ok);  // nothing there to protect
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_TRUE(logs.lines()[0].starts_with("library: read " + path + " failed: ")) << logs.lines()[0];
  // Saving does not make up for the missing parent directory. It fails and passes on the system's
  // own text.
  auto st = saveLibrary({{"t", "u"}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message, "No such file or directory")) << st.error().message;
}

TEST_F(LibraryFileTest, DamagedOrUnreadableFiles) {
  struct Row {
    const char* name;
    std::function<void()> make;
    LibraryState state;
    std::string logPrefix;
  };
  // The first entry is sound on purpose: one bad entry makes the whole file damaged, and the good
  // one is not handed out as a partial list.
  const std::string damaged = R"([{"title":"kept","url":"https://k"},{"title":"t","url":5}])";
  const std::vector<Row> rows = {
      {"number where text belongs", [&] { dir.write("streams.json", damaged); }, LibraryState::damaged,
       "library: parse " + path + " failed: "},
      {"trailing text", [&] { dir.write("streams.json", "[] ]"); }, LibraryState::damaged,
       "library: parse " + path + " failed: "},
      {"a directory in its place", [&] { fs::create_directory(path); }, LibraryState::unreadable,
       "library: read " + path + " failed: "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Uses remove_all because the row before may have left a directory, and a plain write could
    // not replace that.
    fs::remove_all(path);
    r.make();
    std::string before = fs::is_regular_file(path) ? content() : "";
    LogCapture logs;
    auto load = loadLibraryChecked();
    EXPECT_EQ(load.state, r.state);
    EXPECT_TRUE(load.entries.empty());
    EXPECT_FALSE(load.error.empty());
    ASSERT_EQ(logs.lines().size(), 1u);
    // The log line is exactly the prefix followed by the error given to the caller, so the two
    // cannot drift apart.
    EXPECT_EQ(logs.lines()[0], r.logPrefix + load.error);
    // loadLibrary gives the same empty list for a damaged file as for an empty library. A caller
    // that must tell them apart needs the state from loadLibraryChecked.
    EXPECT_TRUE(loadLibrary().empty());
    if (!before.empty()) {
      EXPECT_EQ(content(), before);  // loading never changes the file
    }
  }
}

TEST_F(LibraryFileTest, OversizedFileReadsAsUnreadableAndAnOversizedListIsNotSaved) {
  // Two bytes over the limit and otherwise valid JSON, since blanks inside an array are allowed.
  // Only the size can cause the failure.
  dir.write("streams.json", "[" + std::string(kMaxLibraryBytes, ' ') + "]");
  LogCapture logs;
  auto load = loadLibraryChecked();
  EXPECT_EQ(load.state, LibraryState::unreadable);
  EXPECT_TRUE(load.entries.empty());
  EXPECT_TRUE(contains(load.error, strf("more than the limit of %zu", kMaxLibraryBytes))) << load.error;
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0], "library: read " + path + " failed: " + load.error);

  // A list that would not fit is refused rather than saved beyond reading back.
  dir.write("streams.json", "[]");
  // The title alone has as many bytes as the limit, so the keys and quotes around it push the
  // document over.
  Entries huge(1, StreamEntry{std::string(kMaxLibraryBytes, 't'), "https://u"});
  auto st = saveLibrary(huge);
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message, strf("more than the %zu the door reads", kMaxLibraryBytes)))
      << st.error().message;
  // The refusal comes without touching the file, which still holds the earlier document.
  EXPECT_EQ(content(), "[]");
  EXPECT_EQ(dirEntries(), (std::vector<std::string>{"streams.json", "streams.json.lock"}));
}

#ifndef _WIN32
// A FIFO, a device, a directory or a link loop where the library belongs:
// loading answers at once with "unreadable" (never blocks, never reads
// without end), and a save replaces none of them.
TEST_F(LibraryFileTest, NonRegularFilesAreUnreadableAndNeverReplaced) {
  struct Row {
    const char* name;
    std::function<void()> make;
    std::string loadError, saveError;  // parts of the errors
    bool trySave;  ///< false where a broken save could harm the machine
  };
  const std::string notRegular = "is not a regular file";
  // The rows with links expect the error to describe what the link leads to. The link to itself
  // has two spellings, with a capital when loading and without one when saving. The row for
  // /dev/zero is only loaded, so its save error is left empty.
  const std::vector<Row> rows = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file (a FIFO)", notRegular, true},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
         fs::create_symlink(dir.file("fifo"), path);
       },
       "not a regular file (a FIFO)", notRegular, true},
      {"a directory", [&] { fs::create_directory(path); }, "not a regular file (a directory)", notRegular, true},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, "not a regular file (a character device)",
       "", false},
      {"a link to itself", [&] { fs::create_symlink(path, path); }, "Too many levels of symbolic links",
       "too many levels of symbolic links", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Removes the lock file and the FIFO of the row before as well. For a link, remove_all deletes
    // the link and not what it points to.
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    r.make();
    // symlink_status looks at the link itself. With status, a link replaced by a file of its
    // target's type would go unnoticed.
    const auto before = fs::symlink_status(path).type();
    LogCapture logs;
    auto load = loadLibraryChecked();
    EXPECT_EQ(load.state, LibraryState::unreadable);
    EXPECT_TRUE(load.entries.empty());
    EXPECT_TRUE(contains(load.error, r.loadError)) << load.error;
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0], "library: read " + path + " failed: " + load.error);
    if (!r.trySave) continue;
    auto st = saveLibrary({{"t", "u"}});
    ASSERT_FALSE(st);
    EXPECT_TRUE(contains(st.error().message, r.saveError)) << st.error().message;
    // An edit has to read the library before it can change it, so it reports unreadable and not a
    // general failure.
    EXPECT_EQ(saveEdit({LibraryEdit::Kind::add, {}, 0, {"t", "u"}}).result, EditResult::unreadable);
    EXPECT_EQ(fs::symlink_status(path).type(), before);
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}
#endif

// A change applied to the library as another node left it: the table names
// what the caller saw, what the file holds at the save, and the outcome.
TEST(LibraryMergeTest, EditsApplyToTheLibraryAsItIsNow) {
  using Kind = LibraryEdit::Kind;
  const StreamEntry a{"a", "https://a"}, b{"b", "https://b"}, c{"c", "https://c"}, d{"d", "https://d"};
  // An entry with an extra key, for the rows that check whether such keys are compared and kept.
  const StreamEntry tagged{"t", "https://t", {{"by", "\"SYSOP\""}}};
  struct Row {
    const char* name;
    Entries seen;  // the list the caller chose from
    Entries now;   // the file at the save
    Kind kind;
    // An index into seen, not into now. It is not used for an add.
    std::size_t pos;
    StreamEntry with;
    bool applied;
    Entries want;
  };
  // Entries are found by content, and the position serves to tell equal ones apart. In the rename
  // after an add and a delete, c was seen at 2 but now stands at 1, and that one is changed. Where
  // both copies of a remain, positions 0 and 2 each pick their own. An entry whose title, url or
  // extra keys differ from what was seen no longer matches, so the edit is refused.
  const std::vector<Row> rows = {
      {"add after another node's add", {a}, {a, b}, Kind::add, 0, c, true, {a, b, c}},
      {"add to an emptied library", {a, b}, {}, Kind::add, 0, c, true, {c}},
      {"delete after another node's add", {a, b}, {a, b, c}, Kind::remove, 0, {}, true, {b, c}},
      {"delete after another node deleted the entry before", {a, b, c}, {b, c}, Kind::remove, 1, {}, true, {c}},
      {"delete after another node deleted the entry after", {a, b, c}, {a, b}, Kind::remove, 1, {}, true, {a}},
      {"rename after another node's add and delete", {a, b, c}, {a, c, d}, Kind::replace, 2, {"C", c.URL}, true,
       {a, {"C", c.URL}, d}},
      {"re-point after another node renamed another entry", {a, b}, {{"A", a.URL}, b}, Kind::replace, 1,
       {"N", "https://n"}, true, {{"A", a.URL}, {"N", "https://n"}}},
      {"delete an entry another node deleted", {a, b}, {a}, Kind::remove, 1, {}, false, {a}},
      {"delete from a library another node emptied", {a}, {}, Kind::remove, 0, {}, false, {}},
      {"rename an entry another node renamed", {a, b}, {a, {"B", b.URL}}, Kind::replace, 1, {"X", b.URL}, false,
       {a, {"B", b.URL}}},
      {"rename an entry another node re-pointed", {a, b}, {a, {"b", "https://x"}}, Kind::replace, 1, {"X", b.URL},
       false, {a, {"b", "https://x"}}},
      {"rename an entry whose other keys another node changed", {tagged}, {{"t", "https://t", {{"by", "\"X\""}}}},
       Kind::replace, 0, {"T", tagged.URL}, false, {{"t", "https://t", {{"by", "\"X\""}}}}},
      {"delete the later of two equal entries", {a, b, a}, {a, b, a}, Kind::remove, 2, {}, true, {a, b}},
      {"rename the later of two equal entries", {a, b, a}, {a, b, a}, Kind::replace, 2, {"A", a.URL}, true,
       {a, b, {"A", a.URL}}},
      {"rename the earlier of two equal entries", {a, b, a}, {a, b, a}, Kind::replace, 0, {"A", a.URL}, true,
       {{"A", a.URL}, b, a}},
      {"rename the later of two equal entries after the earlier went", {a, b, a}, {b, a}, Kind::replace, 2,
       {"A", a.URL}, true, {b, {"A", a.URL}}},
      {"rename keeps the entry's other keys", {a, tagged}, {tagged, a}, Kind::replace, 1, {"T", "https://n"}, true,
       {{"T", "https://n", tagged.Extra}, a}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The edit carries a copy of the entry as the caller saw it, which is what applyEdit looks
    // for. An add has no such entry and passes a blank one.
    LibraryEdit edit{r.kind, r.kind == Kind::add ? StreamEntry{} : r.seen[r.pos], r.pos, r.with};
    Entries entries = r.now;
    EXPECT_EQ(applyEdit(entries, edit), r.applied);
    // Checked for refused edits too, where the list must come out as it went in.
    EXPECT_EQ(entries, r.want);
  }
}

TEST_F(LibraryFileTest, SaveEditOutcomesLeaveTheFileUnchangedUnlessSaved) {
  const Entries two = {{"a", "https://a"}, {"b", "https://b"}};
  const LibraryEdit removeA{LibraryEdit::Kind::remove, two[0], 0, {}};
  struct Row {
    const char* name;
    std::function<void()> make;
    EditResult want;
    std::string errorPart;  // part of the error, which names the path
  };
  // Declared outside the rows so that the lock taken by the busy row is still held when saveEdit
  // runs.
  std::optional<platform::ExclusiveFileLock> other;
  // Each action changes a directory that already holds both entries. Busy and failed are kept
  // apart: the first means another holder has the lock, the second that the lock file could not be
  // opened at all, here because a directory stands in its place.
  const std::vector<Row> rows = {
      {"saved", [] {}, EditResult::saved, ""},
      {"gone", [&] { dir.write("streams.json", encodeLibrary({two[1]})); }, EditResult::gone,
       path + " no longer holds that entry"},
      {"damaged", [&] { dir.write("streams.json", "[{]"); }, EditResult::damaged, path + " could not be parsed: "},
      {"unreadable",
       [&] {
         fs::remove(path);
         fs::create_directory(path);
       },
       EditResult::unreadable, path + " could not be read: "},
      {"busy",
       [&] {
         auto l = platform::ExclusiveFileLock::acquire(path + ".lock", std::chrono::milliseconds(0));
         ASSERT_TRUE(l) << l.error().message;
         other.emplace(std::move(*l));
       },
       EditResult::busy, path + ".lock"},
      {"lock file cannot be made", [&] { fs::create_directory(path + ".lock"); }, EditResult::failed,
       "open " + path + ".lock"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    other.reset();  // first: Windows deletes no file a handle holds without FILE_SHARE_DELETE
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    dir.write("streams.json", encodeLibrary(two));
    r.make();
    // Taken after the row's action, so for gone it is the file with only b in it. It is empty for
    // the directory row, which has no content to compare.
    const auto before = fs::is_regular_file(path) ? std::optional(content()) : std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    EditOutcome out = saveEdit(removeA, std::chrono::milliseconds(100));
    EXPECT_EQ(out.result, r.want) << out.error;
    if (r.want == EditResult::busy) {
      // Only a lower bound is checked: the edit must use up its waiting time before giving up. An
      // upper bound would depend on how busy the machine is.
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    }
    if (r.want == EditResult::saved) {
      // The outcome hands back the list as saved, so a caller need not load it again.
      EXPECT_EQ(out.entries, Entries{two[1]});
      EXPECT_EQ(content(), encodeLibrary({two[1]}));
      continue;
    }
    EXPECT_TRUE(contains(out.error, r.errorPart)) << out.error;
    if (before) {
      EXPECT_EQ(content(), *before);
    }
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

TEST_F(LibraryFileTest, EditsKeepTheKeysOfEveryEntry) {
  // The entries carry extra keys of several types, and the second one has capitalised names and
  // spaced JSON, so a save has something to lose or to rewrite.
  dir.write("streams.json", R"([
    {"title": "one", "url": "https://1", "added": "2026-12-24", "plays": 3},
    {"Title": "two", "URL": "https://2", "notes": {"by": "sysop", "tags": ["jazz"]}}
  ])");
  const Entries seen = loadLibrary();
  ASSERT_EQ(seen.size(), 2u);
  // The new values name only a title and a url. The keys added and plays must come from the entry
  // in the file.
  auto out = saveEdit({LibraryEdit::Kind::replace, seen[0], 0, {"ONE", "https://1"}});
  ASSERT_EQ(out.result, EditResult::saved) << out.error;
  out = saveEdit({LibraryEdit::Kind::add, {}, 0, {"three", "https://3"}});
  ASSERT_EQ(out.result, EditResult::saved) << out.error;
  // The second entry was not edited, yet its key names come out in lower case and its notes in
  // compact form, because each save writes the whole list anew.
  EXPECT_EQ(content(), "[\n"
                       "  {\n    \"title\": \"ONE\",\n    \"url\": \"https://1\",\n    \"added\": \"2026-12-24\",\n"
                       "    \"plays\": 3\n  },\n"
                       "  {\n    \"title\": \"two\",\n    \"url\": \"https://2\",\n"
                       "    \"notes\": {\"by\":\"sysop\",\"tags\":[\"jazz\"]}\n  },\n"
                       "  {\n    \"title\": \"three\",\n    \"url\": \"https://3\"\n  }\n]");
}

// Threads of one process exclude each other as processes do (each save opens
// the lock file anew): every edit reported saved is in the file.
TEST_F(LibraryFileTest, ConcurrentEditsAreAllKept) {
  constexpr int kThreads = 8, kAdds = 12;
  std::atomic<int> notSaved{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      auto saved = [&](const LibraryEdit& e) {
        // The wait is long because all eight threads queue for one lock. With a short one, some
        // edits would end as busy and the count below would be wrong.
        if (saveEdit(e, std::chrono::seconds(60)).result != EditResult::saved) ++notSaved;
      };
      for (int i = 0; i < kAdds; ++i) saved({LibraryEdit::Kind::add, {}, 0, {strf("t%d-%d", t, i), strf("https://%d/%d", t, i)}});
      // Positions 0 here and 1 below are the thread's own count, not places in the shared file,
      // where the threads' entries are mixed. The edits succeed because the entry is found by its
      // content.
      saved({LibraryEdit::Kind::replace, {strf("t%d-0", t), strf("https://%d/0", t)}, 0, {strf("renamed %d", t), strf("https://%d/0", t)}});
      saved({LibraryEdit::Kind::remove, {strf("t%d-1", t), strf("https://%d/1", t)}, 1, {}});
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(notSaved, 0);
  const Entries now = loadLibrary();
  // 8 threads add 12 entries each and remove one, which leaves 8 * 11 = 88. An edit that overwrote
  // another's save would make the number differ.
  EXPECT_EQ(now.size(), static_cast<std::size_t>(kThreads * (kAdds - 1)));
  for (int t = 0; t < kThreads; ++t) {
    auto has = [&](const StreamEntry& e) { return std::find(now.begin(), now.end(), e) != now.end(); };
    EXPECT_TRUE(has({strf("renamed %d", t), strf("https://%d/0", t)})) << t;
    EXPECT_FALSE(has({strf("t%d-1", t), strf("https://%d/1", t)})) << t;
    // Starts at 2 because entry 0 was renamed and entry 1 removed.
    for (int i = 2; i < kAdds; ++i) EXPECT_TRUE(has({strf("t%d-%d", t, i), strf("https://%d/%d", t, i)})) << t << " " << i;
  }
}

#ifndef _WIN32
// A symbolic link at the library path whose target is missing: the link stays
// and the first save creates the file it names, as a save through a live link
// replaces the file it names; a link into a missing directory is a library
// that cannot be read, and nothing is created.
TEST_F(LibraryFileTest, LinkToAMissingFile) {
  struct Row {
    const char* name;
    std::function<std::string()> make;  // the file the links lead to
    bool creates;
  };
  const std::vector<Row> rows = {
      {"absolute link",
       [&] {
         fs::create_directory(dir.file("real"));
         fs::create_symlink(dir.file("real/lib.json"), path);
         return dir.file("real/lib.json");
       },
       true},
      {"relative links in a chain",
       [&] {
         // A relative target counts from the directory of the link that holds it. The library path
         // leads to real/hop, and sub/lib.json is then looked up under real, giving
         // real/sub/lib.json. Counting from the library's directory would miss it.
         fs::create_directories(dir.file("real/sub"));
         fs::create_symlink("sub/lib.json", dir.file("real/hop"));
         fs::create_symlink("real/hop", path);
         return dir.file("real/sub/lib.json");
       },
       true},
      {"link into a missing directory",
       [&] {
         fs::create_symlink(dir.file("gone/lib.json"), path);
         return dir.file("gone/lib.json");
       },
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    const std::string target = r.make();
    LogCapture logs;
    auto load = loadLibraryChecked();
    EXPECT_EQ(load.state, r.creates ? LibraryState::ok : LibraryState::unreadable);
    // A link whose target can still be created loads without a log line. One into a missing
    // directory is reported.
    EXPECT_EQ(logs.lines().empty(), r.creates) << ::testing::PrintToString(logs.lines());
    auto out = saveEdit({LibraryEdit::Kind::add, {}, 0, {"t", "https://u"}});
    // The lock file cannot be made in the missing directory either.
    EXPECT_EQ(out.result, r.creates ? EditResult::saved : EditResult::failed) << out.error;
    EXPECT_TRUE(fs::is_symlink(path));
    if (r.creates) {
      EXPECT_EQ(platform::readFile(target).value_or(""), entryDoc("t", "https://u"));
      // The load above left no line in these rows, so this one comes from the save.
      EXPECT_TRUE(logs.has("library: " + path + " is a symbolic link to " + target +
                           ", which does not exist; saving creates it"))
          << ::testing::PrintToString(logs.lines());
      EXPECT_TRUE(fs::exists(target + ".lock"));  // beside the file, shared with nodes reaching it otherwise
      EXPECT_EQ(loadLibrary(), (Entries{{"t", "https://u"}}));
    } else {
      // The save must not create the missing directory to make the link work.
      EXPECT_FALSE(fs::exists(dir.file("gone")));
    }
  }
}
#endif

}  // namespace
}  // namespace vidlark::library
