#include "platform/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base/text.h"
#include "platform/file.h"
#include "platform/process.h"
#include "test_util.h"

namespace vidlark::log {
namespace {

// The time stamp, then the node and the process, then the message.
const std::regex kStamped("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} node (-?\\d+) pid (\\d+) (.*)");

/// The message of a stamped line, or "(not a log line: ...)". Only the head
/// goes through a regex: libstdc++'s matcher recurses once per character,
/// which a long line takes past a Windows thread's stack.
std::string messageOf(const std::string& line) {
  static const std::regex head("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} node -?\\d+ pid \\d+ ");
  const std::string start = line.substr(0, 80);
  std::smatch m;
  if (!std::regex_search(start, m, head, std::regex_constants::match_continuous))
    return "(not a log line: " + line + ")";
  return line.substr(static_cast<std::size_t>(m.length(0)));
}

std::vector<std::string> linesOf(const std::string& path) {
  std::vector<std::string> out;
  auto text = platform::readFile(path);
  if (!text) return out;
  for (auto l : split(*text, '\n')) out.emplace_back(l);
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::int64_t sizeOf(const std::string& path) {
  std::error_code ec;
  auto n = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(n);
}

// Every test leaves the logger closed and at its default size.
class LogFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    close();
    setRotateBytes(0);
    setNode(0);
  }
  std::string path() const { return dir.file("vidlark.log"); }
  testing::TempDir dir;
};

// Each line names its node (0 until the door knows it) and its process in a
// fixed place after the stamp.
TEST_F(LogFileTest, LinesAreStampedAppendedAndNeverTruncated) {
  std::string p = dir.write("vidlark.log", "older line\n");
  ASSERT_TRUE(open(p));
  vlog("door start pid=%d", 42);
  setNode(3);
  line("second");
  setNode(12);
  line("third");
  close();
  vlog("dropped after close");
  auto text = platform::readFile(p);
  ASSERT_TRUE(text);
  const std::string stamp = "\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{6} ";
  const std::string pid = std::to_string(platform::currentPid());
  std::regex want("older line\n" +
                  stamp + "node 0 pid " + pid + " door start pid=42\n" +
                  stamp + "node 3 pid " + pid + " second\n" +
                  stamp + "node 12 pid " + pid + " third\n");
  EXPECT_TRUE(std::regex_match(*text, want)) << *text;
}

TEST(LogTest, StampFormat) {
  std::string s = stamp(1700000000123456LL);
  EXPECT_TRUE(std::regex_match(s, std::regex("\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\\.123456 "))) << s;
}

// What callers pass from outside, as call sites do today: each call must be
// exactly one stamped line with no control byte, whatever it holds.
TEST_F(LogFileTest, OutsideTextIsOneLineWithoutControls) {
  const struct {
    const char* name;
    std::string message;
    std::string want;  ///< the line after its stamp
  } cases[] = {
      {"TitleWithESCAndLF", "title: \033]0;owned\007Fun\nVideo\033[2J", "title: \\x1b]0;owned\\aFun\\nVideo\\x1b[2J"},
      {"SwallowedCSIBodyHoldingESCc", "readLine: swallowed ESC[\033c", "readLine: swallowed ESC[\\x1bc"},
      {"ForgedLineAfterTypedLF", "readLine: swallowed ESC[\n2026/01/01 00:00:00.000000 door start",
       "readLine: swallowed ESC[\\n2026/01/01 00:00:00.000000 door start"},
      {"ToolStderrWithCR", "yt-dlp probe failed: exit status 1 :: ERROR: 50%\r100%\r\n",
       "yt-dlp probe failed: exit status 1 :: ERROR: 50%\\r100%\\r\\n"},
      {"C1AsUTF8AndRaw", "x\xc2\x9b" "2J \x9b" "c", "x\\xc2\\x9b2J \\x9bc"},
      {"UTF8TitleKept", "title: caf\xc3\xa9 \xe2\x99\xab", "title: caf\xc3\xa9 \xe2\x99\xab"},
      // A right-to-left override turns "evil.exe" round in a viewer; marks,
      // embeddings, isolates and the Arabic letter mark are as invisible.
      {"BidiOverrideAndPop", "title: \xe2\x80\xae" "exe.live\xe2\x80\xac ok", "title: \\xe2\\x80\\xaeexe.live\\xe2\\x80\\xac ok"},
      {"MarksAndIsolates", "\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9\xd8\x9c",
       "\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xe2\\x80\\xaa\\xe2\\x81\\xa6\\xe2\\x81\\xa9\\xd8\\x9c"},
      // Other format characters: zero-width space, word joiner, BOM, soft
      // hyphen, a tag character, and the line separator.
      {"OtherFormatCharacters", "a\xe2\x80\x8b" "b\xe2\x81\xa0" "c\xef\xbb\xbf" "d\xc2\xad" "e\xf3\xa0\x80\x81" "f\xe2\x80\xa8" "g",
       "a\\xe2\\x80\\x8b" "b\\xe2\\x81\\xa0" "c\\xef\\xbb\\xbf" "d\\xc2\\xad" "e\\xf3\\xa0\\x80\\x81" "f\\xe2\\x80\\xa8" "g"},
      // Their neighbours are printable and stay as they are.
      {"NeighboursKept", "\xe2\x80\x90\xe2\x80\xaf\xe2\x81\x9f\xd8\x9b\xef\xbb\xbe",
       "\xe2\x80\x90\xe2\x80\xaf\xe2\x81\x9f\xd8\x9b\xef\xbb\xbe"},
  };
  testing::LogCapture sink;
  ASSERT_TRUE(open(path()));
  for (const auto& c : cases) line(c.message);
  vlog("%s", "printf form \033[31mred");
  close();
  auto lines = linesOf(path());
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], kStamped)) << lines[i];
    for (unsigned char b : lines[i]) EXPECT_TRUE(b >= 0x20 && b != 0x7f) << lines[i];
    if (i < std::size(cases)) {
      EXPECT_EQ(messageOf(lines[i]), cases[i].want) << cases[i].name;
      EXPECT_EQ(sink.lines()[i], cases[i].want) << cases[i].name;
    }
  }
  EXPECT_EQ(messageOf(lines.back()), "printf form \\x1b[31mred");
}

TEST_F(LogFileTest, AnOverlongMessageIsCutWithANote) {
  ASSERT_TRUE(open(path()));
  line(std::string(kMaxMessage + 1000, 'e'));
  close();
  auto lines = linesOf(path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(messageOf(lines[0]), std::string(kMaxMessage, 'e') + " ... (1000 more bytes left out)");
}

TEST_F(LogFileTest, KeyLinesStopAtTheLimitAndAreCounted) {
  ASSERT_TRUE(open(path()));
  vlog("session start");
  for (int i = 0; i < kKeyLineLimit + 7; ++i) vlogKey("readLine: byte=0x%02x", i & 0x7f);
  vlog("an error after the flood");
  close();
  auto lines = linesOf(path());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kKeyLineLimit) + 4);
  EXPECT_EQ(messageOf(lines[0]), "session start");
  EXPECT_EQ(messageOf(lines[kKeyLineLimit]), strf("readLine: byte=0x%02x", (kKeyLineLimit - 1) & 0x7f));
  EXPECT_EQ(messageOf(lines[kKeyLineLimit + 1]),
            strf("log: %d key lines logged; further ones are counted, not logged", kKeyLineLimit));
  EXPECT_EQ(messageOf(lines[kKeyLineLimit + 2]), "an error after the flood");
  EXPECT_EQ(messageOf(lines[kKeyLineLimit + 3]),
            strf("log: 7 more key lines left out (limit %d per session)", kKeyLineLimit));

  // A new session starts a new count.
  ASSERT_TRUE(open(path()));
  vlogKey("keyPump: byte=0x71");
  close();
  EXPECT_EQ(messageOf(linesOf(path()).back()), "keyPump: byte=0x71");
}

// The numbered lines "n <i> <padding>" in the log and its rotated file, in
// order, oldest first.
std::vector<int> numbersIn(const std::vector<std::string>& files) {
  std::vector<int> out;
  for (const auto& f : files)
    for (const auto& l : linesOf(f)) {
      EXPECT_TRUE(std::regex_match(l, kStamped)) << l;
      out.push_back(std::atoi(messageOf(l).c_str() + 2));
    }
  return out;
}

TEST_F(LogFileTest, RotatesAtTheSizeKeepingOneOlderFile) {
  setRotateBytes(4096);
  ASSERT_TRUE(open(path()));
  const std::string pad(40, 'p');
  for (int i = 0; i < 400; ++i) vlog("n %d %s", i, pad.c_str());  // about 100 bytes a line: several rotations
  close();
  EXPECT_LE(sizeOf(path()), 4096);
  EXPECT_LE(sizeOf(path() + ".1"), 4096);
  EXPECT_GT(sizeOf(path() + ".1"), 4096 - 200);
  EXPECT_FALSE(std::filesystem::exists(path() + ".2"));
  // Nothing between the two files is lost: they hold the newest lines, in order, up to the last.
  auto n = numbersIn({path() + ".1", path()});
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(n.back(), 399);
  for (std::size_t i = 1; i < n.size(); ++i) EXPECT_EQ(n[i], n[i - 1] + 1);
  EXPECT_GT(n.size(), 40u);  // more than one file's worth
}

// Another process rotated the file this one holds: the next line goes to the
// new file at the path, and the rotated file is not rotated a second time.
TEST_F(LogFileTest, FollowsARotationMadeByAnotherProcess) {
  ASSERT_TRUE(open(path()));
  const std::string pad(60, 'p');
  int i = 0;
  while (i < 10) vlog("n %d %s", i++, pad.c_str());
  setRotateBytes(sizeOf(path()) + 10);  // the next line takes it past the size
  std::filesystem::rename(path(), path() + ".1");
  dir.write("vidlark.log", "");  // the other process's fresh file
  vlog("n %d %s", i, pad.c_str());
  close();
  auto fresh = numbersIn({path()});
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0], i);
  auto old = numbersIn({path() + ".1"});
  ASSERT_EQ(old.size(), static_cast<std::size_t>(i));
  EXPECT_EQ(old.back(), i - 1);
}

// On Windows a file another process holds open cannot simply be replaced;
// the older rotated file is commonly held by a door that has not written
// since.
TEST_F(LogFileTest, RotatesOverAnOlderFileThatIsHeldOpen) {
  setRotateBytes(4096);
  dir.write("vidlark.log.1", "old rotated\n");
  auto holder = platform::openAppend(path() + ".1");
  ASSERT_TRUE(holder);
  ASSERT_TRUE(open(path()));
  const std::string pad(60, 'p');
  for (int i = 0; i < 60; ++i) vlog("n %d %s", i, pad.c_str());
  close();
  holder->close();
  auto n = numbersIn({path() + ".1", path()});
  ASSERT_FALSE(n.empty());
  EXPECT_EQ(n.front(), 0);
  EXPECT_EQ(n.back(), 59);
  EXPECT_LE(sizeOf(path()), 4096);
}

}  // namespace
}  // namespace vidlark::log
