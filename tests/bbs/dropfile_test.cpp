/*
 * Checks how a BBS dropfile on disk becomes a UserInfo record, for DOOR32.SYS and DOOR.SYS, and
 * how bad input is refused. Cases start as a checked-in fixture or as text written to a temporary
 * directory. That goes through loadDropfile, which picks the format, or straight to loadDoor32 or
 * loadDoor when the choice is not the point. Whole records are built with rec() and compared by
 * expectSame(). The later tests cover the steps below that: splitting into lines, telling the kind
 * by content, the size limits and the log messages.
 */
#include "bbs/dropfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/text.h"
#include "test_util.h"

namespace vidlark::bbs {
namespace {

std::string fixture(const std::string& name) { return std::string(VIDLARK_TEST_DATA) + "/dropfiles/" + name; }

struct Door32Case {
  std::string file;
  UserInfo want;
};

// Arguments follow the line order of DOOR32.SYS, which is also the member order that the brace
// initialisation of UserInfo relies on. Swapping two neighbouring ints still compiles, so a
// reordered member would show up only as failing rows.
UserInfo rec(int comm, int sock, int baud, std::string bbs, int userRec, std::string real, std::string handle,
             int sec, int time, int emu, int node) {
  return UserInfo{comm, sock, baud, std::move(bbs), userRec, std::move(real), std::move(handle),
                  sec,  time, emu,  node};
}

// EXPECT rather than ASSERT, so one run reports each field that differs. A field added to UserInfo
// goes unchecked until it gets a line here.
void expectSame(const UserInfo& got, const UserInfo& want) {
  EXPECT_EQ(got.commType, want.commType);
  EXPECT_EQ(got.socketFD, want.socketFD);
  EXPECT_EQ(got.baud, want.baud);
  EXPECT_EQ(got.bbsID, want.bbsID);
  EXPECT_EQ(got.userRec, want.userRec);
  EXPECT_EQ(got.realName, want.realName);
  EXPECT_EQ(got.handle, want.handle);
  EXPECT_EQ(got.secLevel, want.secLevel);
  EXPECT_EQ(got.timeLeft, want.timeLeft);
  EXPECT_EQ(got.emulation, want.emulation);
  EXPECT_EQ(got.nodeNumber, want.nodeNumber);
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Door32Case. Without it a failing row would be shown as raw bytes instead of its file name.
void PrintTo(const Door32Case& c, std::ostream* os) { *os << c.file; }

class Door32Test : public ::testing::TestWithParam<Door32Case> {};

TEST_P(Door32Test, ReadsEveryField) {
  auto u = loadDropfile(fixture(GetParam().file));
  // ASSERT ends the test here, since the next line dereferences the result and a failed load holds
  // no record.
  ASSERT_TRUE(u) << u.error().message;
  expectSame(*u, GetParam().want);
}

// A bad or missing line never fails the load: its field becomes 0 or an empty string, or is
// clamped when the number is too large or too small. Even the empty file therefore expects a
// record, not an error.
INSTANTIATE_TEST_SUITE_P(
    Files, Door32Test,
    ::testing::Values(
        // CRLF and LF read alike; the handle's trailing blanks go with the filter.
        Door32Case{"door32_crlf.sys",
                   rec(2, 1234, 38400, "Mystic BBS v1.12", 17, "Jane Q Caller", "zer0cool", 100, 42, 1, 3)},
        Door32Case{"door32_lf.sys",
                   rec(2, 1234, 38400, "Mystic BBS v1.12", 17, "Jane Q Caller", "zer0cool", 100, 42, 1, 3)},
        // Seven lines: the four last numbers are 0.
        Door32Case{"door32_7lines.sys", rec(2, 5, 9600, "Synchronet", 1, "Al", "al", 0, 0, 0, 0)},
        // Bare CR endings are one line that is no number.
        Door32Case{"door32_cr.sys", rec(0, 0, 0, "", 0, "", "", 0, 0, 0, 0)},
        Door32Case{"door32_empty.sys", rec(0, 0, 0, "", 0, "", "", 0, 0, 0, 0)},
        // A blank after or before the digits makes the line no number.
        Door32Case{"door32_blank.sys", rec(0, 5, 9600, "X", 1, "A", "B", 0, 10, 1, 2)},
        // Out of range numbers clamp to the 32-bit bounds; lines after 11 are ignored.
        Door32Case{"door32_range.sys", rec(INT32_MAX, INT32_MIN, INT32_MAX, "X", INT32_MIN, "A", "B", INT32_MAX, 12,
                                           -1, INT32_MAX)}));

TEST(DoorSysTest, ReadsItsFourFieldsAndFixedValues) {
  testing::LogCapture log;
  auto u = loadDropfile(fixture("DOOR.SYS"));
  ASSERT_TRUE(u) << u.error().message;
  // Baud, name, security level and minutes come from the file. The single name fills both realName
  // and handle; emulation and node are 1, and the remaining fields stay 0 or empty.
  expectSame(*u, rec(0, 0, 19200, "", 0, "Joe Sysop", "Joe Sysop", 250, 60, 1, 1));
  EXPECT_TRUE(log.has("DOOR.SYS: name=\"Joe Sysop\" secLevel=250 time=60m"));
}

TEST(DoorSysTest, ShortFileGivesZerosButNodeOne) {
  testing::TempDir dir;
  auto p = dir.write("door.sys", "COM0:\n0\n8\n1\n0\nY\nY\nY\nY\nLocal Op \n");
  auto u = loadDoor(p);
  ASSERT_TRUE(u);
  expectSame(*u, rec(0, 0, 0, "", 0, "Local Op", "Local Op", 0, 0, 1, 1));
}

// Whatever a BBS writes into the text lines (the caller chose the handle)
// comes out as the printable text the screen may show, in both formats.
TEST(DropfileTextTest, NamesAndHandlesArePrintable) {
  struct Row {
    std::string line, want;
  };
  // Control bytes go but the printable rest of an escape sequence stays: ESC [2J leaves "[2J".
  // Bytes outside ASCII are dropped without a substitute, a tab turns into a blank, and blanks at
  // both ends are trimmed. Some literals are split because a hex escape takes in as many hex
  // digits as follow: "\x9b" joined to "2J" would be read as \x9b2.
  const std::vector<Row> rows = {
      {"\033[2J\033]0;owned\007Mallory", "[2J]0;ownedMallory"},
      {"\033]2;title\033\\x", "]2;title\\x"},
      {"\233" "2J\2330m", "2J0m"},                  // C1 CSI as one byte
      {"\xc2\x9b" "2J", "2J"},                     // C1 CSI as UTF-8
      {"a\bb\x7f", "ab"},
      {"J\x81rgen", "Jrgen"},                        // a CP437 letter
      {"Ren\xc3\xa9" "e", "Rene"},                     // a UTF-8 one
      {"\xe2\x80\xae" "evil", "evil"},                // a bidi override
      {"tab\there", "tab here"},
      {"  blanks  ", "blanks"},
      {"plain_handle-1", "plain_handle-1"},
  };
  testing::TempDir dir;
  for (const Row& r : rows) {
    SCOPED_TRACE(quote(r.line));
    auto d32 = loadDoor32(dir.write("door32.sys", "2\n5\n38400\n" + r.line + "\n1\n" + r.line + "\n" + r.line +
                                                      "\n10\n30\n1\n2\n"));
    ASSERT_TRUE(d32);
    EXPECT_EQ(d32->handle, r.want);
    EXPECT_EQ(d32->realName, r.want);
    EXPECT_EQ(d32->bbsID, r.want);
    auto ds = loadDoor(dir.write("DOOR.SYS", "COM0:\n0\n8\n1\n0\nY\nY\nY\nY\n" + r.line + "\n"));
    ASSERT_TRUE(ds);
    EXPECT_EQ(ds->handle, r.want);
    EXPECT_EQ(ds->realName, r.want);
  }
}

struct ChoiceCase {
  std::string name;
  bool asDoorSys;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ParserChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

// The same content read under different names: line 2 is DOOR32's socket
// handle and DOOR.SYS's baud rate.
TEST_P(ParserChoiceTest, ChoosesByFileName) {
  testing::TempDir dir;
  auto p = dir.write(GetParam().name, "2\n777\n");
  auto u = loadDropfile(p);
  ASSERT_TRUE(u);
  // The number 777 shows which parser ran: it lands in baud for DOOR.SYS and in socketFD for
  // DOOR32.SYS. Node 1 is DOOR.SYS's fixed value, as the file has only two lines.
  if (GetParam().asDoorSys) {
    EXPECT_EQ(u->baud, 777);
    EXPECT_EQ(u->socketFD, 0);
    EXPECT_EQ(u->nodeNumber, 1);
  } else {
    EXPECT_EQ(u->socketFD, 777);
    EXPECT_EQ(u->commType, 2);
  }
}

// The DOOR.SYS match ignores case and accepts a prefix, as in "mydoor.sys". The rows marked false
// end up with the DOOR32.SYS parser.
INSTANTIATE_TEST_SUITE_P(Names, ParserChoiceTest,
                         ::testing::Values(ChoiceCase{"DOOR.SYS", true}, ChoiceCase{"door.sys", true},
                                           ChoiceCase{"mydoor.sys", true}, ChoiceCase{"door32.sys.bak", false},
                                           ChoiceCase{"DOOR32.SYS", false}, ChoiceCase{"caller.txt", false}));

// Names that say nothing: the content decides. The DOOR.SYS fixture under
// another name was read as DOOR32.SYS once ("SIGNED ON: Y  NODE 0").
struct ContentCase {
  const char* name;
  std::string content;
  // What kindByContent must answer, kept apart from the record because unknown still loads, as
  // DOOR32.SYS.
  DropfileKind kind;
  UserInfo want;
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

// Binary mode keeps CRLF endings as they are on Windows too. A file that cannot be opened gives an
// empty string and no error, so a missing fixture shows up as a wrong kind in the test.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ContentChoiceTest : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ContentChoiceTest, TellsTheKindByContent) {
  const ContentCase& c = GetParam();
  auto lines = splitDropfileLines(c.content);
  ASSERT_TRUE(lines);
  EXPECT_EQ(kindByContent(*lines), c.kind);
  testing::TempDir dir;
  auto u = loadDropfile(dir.write(c.name, c.content));
  ASSERT_TRUE(u) << u.error().message;
  expectSame(*u, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ContentChoiceTest,
    ::testing::Values(
        ContentCase{"node5.drop", fileText(fixture("DOOR.SYS")), DropfileKind::doorSys,
                    rec(0, 0, 19200, "", 0, "Joe Sysop", "Joe Sysop", 250, 60, 1, 1)},
        // A short DOOR.SYS: its serial port line tells.
        ContentCase{"door_short.sys", fileText(fixture("door_short.sys")), DropfileKind::doorSys,
                    rec(0, 0, 0, "", 0, "Local Op", "Local Op", 0, 0, 1, 1)},
        ContentCase{"caller.dat", "com2:\r\n2400\r\n", DropfileKind::doorSys,
                    rec(0, 0, 2400, "", 0, "", "", 0, 0, 1, 1)},
        // A DOOR.SYS whose first line is blank still has its many lines.
        ContentCase{"info", "\n38400\n8\n1\n38400\nY\nY\nY\nY\nAnn\nX\n1\n1\nP\n30\n1\nD\n60\n9\nGR\n24\n",
                    DropfileKind::doorSys, rec(0, 0, 38400, "", 0, "Ann", "Ann", 30, 9, 1, 1)},
        ContentCase{"node5.drop", fileText(fixture("door32_lf.sys")), DropfileKind::door32,
                    rec(2, 1234, 38400, "Mystic BBS v1.12", 17, "Jane Q Caller", "zer0cool", 100, 42, 1, 3)},
        // Neither: read as DOOR32.SYS, as before.
        ContentCase{"odd.txt", "x\ny\n", DropfileKind::unknown, rec(0, 0, 0, "", 0, "", "", 0, 0, 0, 0)},
        ContentCase{"blank.txt", "", DropfileKind::unknown, rec(0, 0, 0, "", 0, "", "", 0, 0, 0, 0)}));

TEST(ContentChoiceLog, SaysHowTheFileWasRead) {
  testing::LogCapture log;
  testing::TempDir dir;
  ASSERT_TRUE(loadDropfile(dir.write("node5.drop", fileText(fixture("DOOR.SYS")))));
  EXPECT_TRUE(log.has("dropfile \"node5.drop\": read as DOOR.SYS by its content"));
  ASSERT_TRUE(loadDropfile(dir.write("odd.txt", "x\n")));
  EXPECT_TRUE(log.has("dropfile \"odd.txt\": neither DOOR32.SYS nor DOOR.SYS by its content; reading it as DOOR32.SYS"));
}

TEST(DropfileErrorTest, MissingFileIsAnError) {
  testing::TempDir dir;
  // One name for each way in: chosen as DOOR32.SYS, chosen as DOOR.SYS, and left to the content,
  // which cannot be read here.
  for (const char* name : {"door32.sys", "DOOR.SYS", "other"}) {
    auto u = loadDropfile(dir.file(name));
    ASSERT_FALSE(u) << name;
    EXPECT_FALSE(u.error().message.empty());
  }
}

TEST(DropfileErrorTest, LineLimitIs64KiBWithItsEnding) {
  testing::TempDir dir;
  // With a limit of n bytes, n - 1 characters plus the LF make exactly n and pass. The short lines
  // around it show that its neighbours are still split off properly.
  std::string fits(kMaxDropfileLine - 1, '7');
  auto ok = readDropfileLines(dir.write("ok.sys", "2\n" + fits + "\nz\n"));
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 3u);
  EXPECT_EQ((*ok)[1].size(), kMaxDropfileLine - 1);

  // One character more: n plus the LF is n + 1 and is refused, both by the line reader and by
  // loadDropfile on top of it.
  std::string tooLong(kMaxDropfileLine, '7');
  EXPECT_FALSE(readDropfileLines(dir.write("long.sys", "2\n" + tooLong + "\n")));
  EXPECT_FALSE(loadDropfile(dir.write("door32.sys", "2\n" + tooLong + "\n")));
  // The same with CRLF: the CR counts towards the line.
  EXPECT_FALSE(readDropfileLines(dir.write("crlf.sys", std::string(kMaxDropfileLine - 1, 'a') + "\r\n")));
  // A last line without a newline may use the whole limit.
  EXPECT_TRUE(readDropfileLines(dir.write("last.sys", std::string(kMaxDropfileLine, 'a'))));
}

TEST(DropfileErrorTest, OnlyABoundedRegularFileIsRead) {
  testing::TempDir dir;
  struct Row {
    std::string path;
    std::string error;  ///< part of the message
  };
  // The first file is one byte over the limit and made of newlines only, so no single line is too
  // long and only the total size can refuse it.
  std::vector<Row> rows = {
      {dir.write("door32.sys", std::string(kMaxDropfileBytes + 1, '\n')), "more than the limit of 1048576"},
      {dir.path(), "not a regular file (a directory)"},
  };
#ifndef _WIN32
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
  // loader that opened it that way before looking at the file type would hang this test instead of
  // failing it.
  std::string fifo = dir.file("DOOR.SYS");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  rows.push_back({fifo, "not a regular file (a FIFO)"});
  // This device never reaches an end, so the type has to be refused before reading.
  rows.push_back({"/dev/zero", "not a regular file (a character device)"});
#endif
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    auto u = loadDropfile(r.path);
    ASSERT_FALSE(u);
    EXPECT_NE(u.error().message.find(r.error), std::string::npos) << u.error().message;
  }
  // The largest file accepted still reads.
  auto most = readDropfileLines(dir.write("big.sys", std::string(kMaxDropfileBytes, '\n')));
  ASSERT_TRUE(most);
  // One line per newline: the last newline ends a line and does not open another, empty one.
  EXPECT_EQ(most->size(), kMaxDropfileBytes);
}

TEST(DropfileLinesTest, StripsEveryTrailingCrAndLfOnly) {
  // Both CRs before the LF go, blanks around "b" stay, the empty line is kept, and "c" counts
  // without a newline. Trimming blanks is left to the later handling of the text fields.
  auto l = splitDropfileLines("a\r\r\n  b \n\nc");
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, (std::vector<std::string>{"a", "  b ", "", "c"}));
  EXPECT_TRUE(splitDropfileLines("")->empty());
}

TEST(DropfileLogTest, Door32LineQuotesTheHandle) {
  testing::LogCapture log;
  ASSERT_TRUE(loadDoor32(fixture("door32_crlf.sys")));
  // The log shows the handle with its two trailing blanks, while the record from the same fixture
  // has "zer0cool" without them.
  EXPECT_TRUE(log.has("DOOR32.SYS: handle=\"zer0cool  \" secLevel=100 time=42m emu=1 node=3"));
}

}  // namespace
}  // namespace vidlark::bbs
