/*
 * Tests how the stream library becomes JSON text and back, and how that text is loaded from and
 * saved to disk. The first tables call encodeLibrary and parseLibrary on strings alone. The
 * fixture tests go through the file: VIDLARK_LIBRARY_PATH names streams.json in a temporary
 * directory, and the load and save functions, which take no path, find it through that variable.
 * The environment belongs to the whole process, so the path must be set before a load or save and
 * cleared afterwards. Loads are judged by their entries, state, error text and captured log lines
 * together.
 */
#include "library/library_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/text.h"
#include "library/stream_url.h"
#include "library/stream_entry_compare.h"
#include "platform/file.h"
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
    // Left empty when the document reads back as the same entries; filled in where encoding loses
    // bytes.
    Entries readBack;
  };
  const std::string fffd = "\xef\xbf\xbd";
  // Literals such as "a\xff" "b" are split because the compiler would otherwise take the b as
  // another hex digit. In the last row the nine bytes after the parenthesis give nine escapes, one
  // per byte and not one per broken sequence. 0x7f stays raw, as JSON requires escapes only for
  // control characters below 0x20.
  const std::vector<Row> rows = {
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
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(encodeLibrary(r.entries), r.doc);
    // Parses the expected document, not the encoder's output, so the reader is checked even when
    // the encoder's result differs.
    auto back = parseLibrary(r.doc);
    ASSERT_TRUE(back) << back.error().message;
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
  const std::vector<Row> rows = {
      {"null document", "null", Entries{}},
      {"empty array with blanks", " [ ]\n", Entries{}},
      {"other capitalisation", R"([{"Title":"T","URL":"https://u"}])", Entries{{"T", "https://u"}}},
      {"last of two matching keys wins", R"([{"tItLe":"a","url":"u","TITLE":"b"}])", Entries{{"b", "u"}}},
      {"other keys ignored", R"([{"id":5,"title":"t","extra":{"n":[1,null]},"url":"u"}])", Entries{{"t", "u"}}},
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
    // Catches a wrong success as well as a wrong failure, and stops before *got or *r.want could
    // be read without a value.
    ASSERT_EQ(got.has_value(), r.want.has_value()) << (got ? "parsed" : got.error().message);
    if (!got) {
      EXPECT_FALSE(got.error().message.empty());
      continue;
    }
    EXPECT_EQ(*got, *r.want);
    // Invalid bytes have already become U+FFFD in the first read, so this second round trip must
    // lose nothing.
    auto again = parseLibrary(encodeLibrary(*got));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *r.want);
  }
}

// The leading character decides these cases: yt-dlp would take an argument that starts with a
// hyphen as an option. A hyphen further on, as in "v=-dQ", or after a space is accepted, and so is
// an empty string.
TEST(StreamURLTest, OptionLikeURLsAreRefused) {
  EXPECT_FALSE(urlSafeForYtdlp("-o/tmp/x"));
  EXPECT_FALSE(urlSafeForYtdlp("--exec=rm"));
  EXPECT_TRUE(urlSafeForYtdlp("https://www.youtube.com/watch?v=-dQw4w9WgXc"));
  EXPECT_TRUE(urlSafeForYtdlp(" -x"));
  EXPECT_TRUE(urlSafeForYtdlp(""));
}

// GoogleTest builds a new fixture object for each test, so no test sees the files of another.
class LibraryFileTest : public ::testing::Test {
 protected:
  void SetUp() override { usePath(dir.file("streams.json")); }
  void TearDown() override { unsetenv("VIDLARK_LIBRARY_PATH"); }
  // Keeps path and the environment variable in step; changing one alone would make the checks look
  // at a different file from the one loaded. A test may call it again to move the library.
  void usePath(const std::string& p) {
    path = p;
    setenv("VIDLARK_LIBRARY_PATH", p.c_str(), 1);
  }
  // A failed read yields a placeholder, so it shows up as a failed comparison.
  std::string content() const { return platform::readFile(path).value_or("<unreadable>"); }
  // Lists one level only, in no particular order; the comparisons below expect a single name, so
  // order does not matter there.
  std::vector<std::string> dirEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    return names;
  }

  TempDir dir;
  std::string path;
};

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
  EXPECT_EQ(dirEntries(), std::vector<std::string>{"streams.json"});  // no temporary file left
  // Group and other read and write bits stay unchecked, so a umask that changes them does not fail
  // the test.
  auto perms = fs::status(path).permissions();
  EXPECT_EQ(perms & (fs::perms::owner_read | fs::perms::owner_write),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec), fs::perms::none);

  // Saving no entries writes an empty array and keeps the file.
  ASSERT_TRUE(saveLibrary({}));
  EXPECT_EQ(content(), "[]");
  EXPECT_TRUE(loadLibrary().empty());
}

TEST_F(LibraryFileTest, OtherCapitalisationIsWrittenBackInLowerCase) {
  dir.write("streams.json", R"([{"Title": "T", "URL": "https://u"}])");
  auto entries = loadLibrary();
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  ASSERT_EQ(entries, (Entries{{"T", "https://u"}}));
  ASSERT_TRUE(saveLibrary(entries));
  EXPECT_EQ(content(), entryDoc("T", "https://u"));
}

TEST_F(LibraryFileTest, SaveReplacesTheFileInsteadOfRewritingIt) {
  dir.write("streams.json", entryDoc("old", "https://old"));
  // Sets mode 0640 on the old file; the replacement must end up with exactly the same bits.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A second name for the old file: a rewrite in place would change it too.
  fs::create_hard_link(path, dir.file("old-link"));
  ASSERT_TRUE(saveLibrary({{"new", "https://new"}}));
  EXPECT_EQ(content(), entryDoc("new", "https://new"));
  EXPECT_EQ(platform::readFile(dir.file("old-link")).value_or(""), entryDoc("old", "https://old"));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(LibraryFileTest, ReadersNeverSeeAHalfWrittenFile) {
  Entries big;
  // Some 84 bytes an entry make a document of over 150 KB, which gives the reader a chance to meet
  // a write in progress.
  for (int i = 0; i < 2000; ++i) big.push_back({strf("entry %d with a longer title", i), strf("https://e/%d", i)});
  // The first save comes before the thread starts, since the reader counts a missing file as bad.
  ASSERT_TRUE(saveLibrary(big));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  // The thread only counts failures, whether of reading or parsing, and leaves the verdict to the
  // main thread.
  std::thread reader([&] {
    while (!done) {
      auto text = platform::readFile(path);
      if (!text || !parseLibrary(*text)) ++bad;
    }
  });
  for (int i = 0; i < 100; ++i) {
    big[0].Title = strf("save %d", i);
    ASSERT_TRUE(saveLibrary(big));
  }
  // Must come before the join, or the reader would loop on and the join would never return. The
  // count is final once the thread has ended.
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

// Replacing the name in streams.json itself would turn the link into a plain file and leave
// real/lib.json at "[]". The save has to replace the link's target instead.
TEST_F(LibraryFileTest, SymbolicLinkKeepsPointingAtTheLibrary) {
  fs::create_directory(dir.file("real"));
  std::string real = dir.file("real/lib.json");
  dir.write("real/lib.json", "[]");
  fs::create_symlink(real, path);
  ASSERT_TRUE(saveLibrary({{"t", "u"}}));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(platform::readFile(real).value_or(""), entryDoc("t", "u"));
}

TEST_F(LibraryFileTest, FailedRenameLeavesTargetAndNoTemporaryFile) {
  // A file cannot be renamed over a directory, and the file inside shows whether its content
  // survived the attempt.
  fs::create_directory(path);
  dir.write("streams.json/keep", "x");
  auto st = saveLibrary({{"t", "u"}});
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().message.empty());
  EXPECT_EQ(platform::readFile(dir.file("streams.json/keep")).value_or(""), "x");
  EXPECT_EQ(dirEntries(), std::vector<std::string>{"streams.json"});
}

TEST_F(LibraryFileTest, MissingDirectory) {
  // Unlike a missing file in an existing directory, a missing directory is logged, though the
  // state is still ok.
  usePath(dir.file("no-such-dir/streams.json"));
  LogCapture logs;
  auto load = loadLibraryChecked();
  EXPECT_TRUE(load.entries.empty());
  EXPECT_EQ(load.state, LibraryState::ok);  // nothing there to protect
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_TRUE(logs.lines()[0].starts_with("library: read " + path + " failed: ")) << logs.lines()[0];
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
  // The first entry is good and the second is not; the load must return no entries at all rather
  // than only the good one.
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
    // Clears the previous row's file or directory; on the first row there is nothing to remove,
    // which is no error.
    fs::remove_all(path);
    r.make();
    // Stays empty for the directory row, which has no content to compare and skips the check at
    // the end.
    std::string before = fs::is_regular_file(path) ? content() : "";
    LogCapture logs;
    auto load = loadLibraryChecked();
    EXPECT_EQ(load.state, r.state);
    EXPECT_TRUE(load.entries.empty());
    EXPECT_FALSE(load.error.empty());
    // Counted before loadLibrary() below reads the same file again.
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0], r.logPrefix + load.error);
    EXPECT_TRUE(loadLibrary().empty());
    if (!before.empty()) {
      EXPECT_EQ(content(), before);  // loading never changes the file
    }
  }
}

TEST_F(LibraryFileTest, OversizedFileReadsAsUnreadableAndAnOversizedListIsNotSaved) {
  // The limit in blanks plus two brackets is two bytes too many. The text is otherwise a valid
  // empty array, so size alone can make the load fail.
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
  // The title alone fills the limit, so the encoded document must exceed it.
  Entries huge(1, StreamEntry{std::string(kMaxLibraryBytes, 't'), "https://u"});
  auto st = saveLibrary(huge);
  ASSERT_FALSE(st);
  EXPECT_TRUE(contains(st.error().message, strf("more than the %zu the door reads", kMaxLibraryBytes)))
      << st.error().message;
  EXPECT_EQ(content(), "[]");
  EXPECT_EQ(dirEntries(), std::vector<std::string>{"streams.json"});
}

#ifndef _WIN32
// A FIFO, a device or a directory where the library belongs: loading answers
// at once with "unreadable" (never blocks, never reads without end), and a
// save replaces none of them.
TEST_F(LibraryFileTest, NonRegularFilesAreUnreadableAndNeverReplaced) {
  struct Row {
    const char* name;
    std::function<void()> make;
    const char* kind;
    bool trySave;  ///< false where a broken save could harm the machine
  };
  // An ASSERT inside one of these lambdas leaves only the lambda: the failure is recorded, but the
  // loop goes on with the row.
  const std::vector<Row> rows = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "a FIFO", true},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
         fs::create_symlink(dir.file("fifo"), path);
       },
       "a FIFO", true},
      {"a directory", [&] { fs::create_directory(path); }, "a directory", true},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, "a character device", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Empties the whole directory because the linked FIFO row leaves two names. remove_all deletes
    // a link itself and not its target, so /dev/zero is untouched.
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
    r.make();
    // Does not follow links, so for a linked FIFO this is the link's own type, and the later
    // comparison shows that the link is still there.
    const auto before = fs::symlink_status(path).type();
    LogCapture logs;
    auto load = loadLibraryChecked();
    EXPECT_EQ(load.state, LibraryState::unreadable);
    EXPECT_TRUE(load.entries.empty());
    EXPECT_TRUE(contains(load.error, strf("not a regular file (%s)", r.kind))) << load.error;
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0], "library: read " + path + " failed: " + load.error);
    if (!r.trySave) continue;
    auto st = saveLibrary({{"t", "u"}});
    ASSERT_FALSE(st);
    EXPECT_TRUE(contains(st.error().message, "is not a regular file")) << st.error().message;
    EXPECT_EQ(fs::symlink_status(path).type(), before);
    // Looks for the temporary name's mark instead of comparing a full listing, since the rows
    // leave different numbers of files.
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}
#endif

}  // namespace
}  // namespace vidlark::library
