/*
 * Checks the two numbered pick lists, search results and saved streams: the bytes they draw and
 * how they answer keys. Both return the zero-based index of the chosen entry, or -1 for backing
 * out. Drawing tests queue a "q" before the call, so the list returns on the test's own thread;
 * most key tests go through run(), which types from the test thread while the list waits on
 * another. After a key test, rest() shows which input the list left for its caller.
 */
#include "screen/pick_list.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/text.h"
#include "screen/tv.h"
#include "screen_model.h"
#include "term/terminal_writer.h"
#include "test_util.h"

namespace vidlark::screen {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Titles count from 0, as the returned index does, so key 1 picks "Hit 0".
std::vector<source::SearchResult> hits(int n) {
  std::vector<source::SearchResult> v;
  for (int i = 0; i < n; ++i) v.push_back({strf("id%09d", i), strf("Hit %d", i), 60, "up"});
  return v;
}

// Takes the same count as hits, so that one key script can be played against both lists.
std::vector<library::StreamEntry> saved(int n) {
  std::vector<library::StreamEntry> v;
  for (int i = 0; i < n; ++i) v.push_back({strf("Stream %d", i), strf("https://x/%d", i)});
  return v;
}

class PickListTest : public ::testing::Test {
 protected:
  // Must be declared before in, which is built from it.
  std::shared_ptr<testing::ScriptedReader> conn = std::make_shared<testing::ScriptedReader>();
  term::ConnInput in{conn};
  testing::CaptureWriter out;

  // Runs the list with the chunks typed 20 ms apart; the answer.
  template <class F>
  int run(F show, const std::vector<std::string>& chunks) {
    auto r = std::async(std::launch::async, show);
    for (const auto& c : chunks) {
      // The loop goes on typing after the list has returned; such chunks stay queued for rest() to
      // find.
      conn->push(c);
      std::this_thread::sleep_for(20ms);
    }
    if (r.wait_for(10s) != std::future_status::ready) {
      // Closing makes the pending read fail, on which the list backs out, so the get() below can
      // return instead of blocking for good.
      conn->close();
      ADD_FAILURE() << "the list did not return";
    }
    return r.get();
  }
  // Gives an empty string when nothing arrives within 50 ms and <eof> when the read fails. Reading
  // also drains the input, so a following run starts with none left over.
  std::string rest() { return in.readSome(Clock::now() + 50ms, 256).value_or("<eof>"); }
};

TEST_F(PickListTest, HeaderFillFooterAndStatusOfTheGuide) {
  // Title, count and fill together span 51 cells: " CHANNEL GUIDE ", "1 results" and a blank take
  // 25, leaving 26, and a two-digit count leaves 25. The footer stands on row n + 6, but no lower
  // than 22. It follows the full count and not the ten entries shown: 12 hits put it on row 18.
  const struct {
    int n;
    int fill;
    int footerRow;
  } cases[] = {{1, 26, 7}, {3, 26, 9}, {7, 26, 13}, {10, 25, 16}, {12, 25, 18}, {16, 25, 22}, {25, 25, 22}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    out.clear();
    conn->push("q");
    EXPECT_EQ(showSearchResults(out, in, hits(c.n)), -1);
    std::string got = out.text();
    std::string header = strf("\033[40m\033[4;10H\033[93m\033[1m CHANNEL GUIDE \033[90m%d results\033[93m \033[0m\033[90m", c.n) +
                         std::string(static_cast<std::size_t>(c.fill), '\304') + "\033[0m";
    testing::CaptureWriter clear;
    clearScreenArea(clear);
    EXPECT_TRUE(got.starts_with(clear.text() + header)) << quote(got.substr(0, 300));
    std::string footer = strf("\033[%d;11H\033[90mpress 1-9 or 0 for ch.10,  Q = back\033[0m", c.footerRow);
    EXPECT_NE(got.find(footer), std::string::npos);
    EXPECT_TRUE(got.ends_with("\033[24;1H\033[K\033[24;2H\33[93mselect a channel...\33[0m\033[0m"));
    // Items only on rows 5-14, never more than ten.
    for (int row = 5; row <= 21; ++row) {
      // Entries start in column 10 and the footer in column 11, so a move to column 10 on these
      // rows marks an entry. With 3 hits only rows 5 to 7 match.
      bool shown = got.find(strf("\033[%d;10H", row)) != std::string::npos;
      EXPECT_EQ(shown, row - 5 < std::min(c.n, 10)) << "row " << row;
    }
  }
}

TEST_F(PickListTest, OnA24RowTerminalTheFooterStaysInTheShorterWindow) {
  term::TerminalInfo t;
  t.rows = 24;
  testing::LayoutGuard layout(t);
  const struct {
    int n;
    int footerRow;
  } cases[] = {{10, 16}, {15, 21}, {16, 21}, {25, 21}};
  // The footer row is again n + 6, now capped at 21: 15 hits reach it exactly, and 16 or 25 stay
  // there. The status line moves up to row 23.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    out.clear();
    conn->push("q");
    EXPECT_EQ(showSearchResults(out, in, hits(c.n)), -1);
    std::string got = out.text();
    EXPECT_NE(got.find(strf("\033[%d;11H\033[90mpress 1-9 or 0 for ch.10,  Q = back\033[0m", c.footerRow)),
              std::string::npos);
    EXPECT_EQ(got.find("\033[22;"), std::string::npos) << "row 22 is the cabinet's bottom edge";
    EXPECT_TRUE(got.ends_with("\033[23;1H\033[K\033[23;2H\33[93mselect a channel...\33[0m\033[0m"));
  }
}

TEST_F(PickListTest, HeaderOfTheLibrary) {
  conn->push("q");
  EXPECT_EQ(showLibrary(out, in, saved(7)), -1);
  // " STREAM LIBRARY ", "7 saved" and a blank take 24 cells, so a fill of 27 gives the same 51 as
  // the guide's header.
  EXPECT_NE(out.text().find("\033[4;10H\033[93m\033[1m STREAM LIBRARY \033[90m7 saved\033[93m \033[0m\033[90m" +
                            std::string(27, '\304') + "\033[0m"),
            std::string::npos);
  EXPECT_NE(out.text().find("\033[13;11H\033[90mpress 1-9 or 0 for #10,  Q = back\033[0m"), std::string::npos);
  EXPECT_TRUE(out.text().ends_with("\33[93mselect a saved stream...\33[0m\033[0m"));
}

TEST_F(PickListTest, ItemLines) {
  const std::string t49(49, 'a');
  // The title column is 49 cells wide. 49 a's fit as they are, while 50 b's are cut to 48 plus the
  // \257 marker. In the third title only the escape byte is dropped; its "[31m" stays as text,
  // which makes 15 cells and 34 blanks.
  std::vector<library::StreamEntry> items = {
      {t49, ""},
      {std::string(50, 'b'), ""},
      {"Caf\xc3\xa9 \xe2\x80\x94 live\x1b[31m", ""},
      {"short", ""},
  };
  // Fills up to ten entries, so that the last one lands on row 14 under key 0.
  items.resize(10, {"ten", ""});
  conn->push("q");
  showLibrary(out, in, items);
  const std::string got = out.text();
  const std::string cyan = "\033[96m", white = "\033[37m", reset = "\033[0m";
  const struct {
    int row;
    std::string line;
  } cases[] = {
      {5, " " + cyan + "1" + white + "  " + t49 + reset},
      {6, " " + cyan + "2" + white + "  " + std::string(48, 'b') + "\257" + reset},
      // CP437 has é (0x82) but no long dash; the escape byte goes.
      {7, " " + cyan + "3" + white + "  " + "Caf\202 ? live[31m" + std::string(34, ' ') + reset},
      {8, " " + cyan + "4" + white + "  short" + std::string(44, ' ') + reset},
      {14, " " + cyan + "0" + white + "  ten" + std::string(46, ' ') + reset},
  };
  for (const auto& c : cases) EXPECT_NE(got.find(strf("\033[%d;10H", c.row) + c.line), std::string::npos) << c.row;
}

// On a UTF-8 terminal titles keep their letters, and double-width ones take
// two of the column's 49 cells.
TEST_F(PickListTest, ItemLinesOnAUtf8TerminalKeepTheirLetters) {
  term::TerminalInfo utf8Terminal;
  utf8Terminal.charset = term::Charset::utf8;
  testing::LayoutGuard layout(utf8Terminal);
  std::string tokyo, longTokyo;
  for (int i = 0; i < 5; ++i) tokyo += "\xe6\x9d\xb1";        // 東, two columns each
  for (int i = 0; i < 25; ++i) longTokyo += "\xe6\x9d\xb1";
  // Padding counts cells, not bytes: five double-width letters take 10 cells and get 39 blanks.
  // Twenty-five would need 50, so 24 of them (72 bytes) and the marker make 49. A combining accent
  // takes no cell, and the bidi controls are removed.
  std::vector<library::StreamEntry> items = {
      {"Caf\xc3\xa9 \xe2\x80\x94 live\x1b[31m", ""},
      {tokyo, ""},
      {longTokyo, ""},
      {"\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1", ""},  // Καλημέρα
      {"e\xcc\x81t\xc3\xa9 \xe2\x80\xae" "evil\xe2\x80\xac", ""},  // combining acute; a bidi override
  };
  conn->push("q");
  showLibrary(out, in, items);
  const std::string got = out.text();
  const std::string cyan = "\033[96m", white = "\033[37m", reset = "\033[0m";
  // Titles are expected in the form rawText gives them, while the \257 marker and the colours stay
  // outside it.
  auto raw = [](const std::string& t) { return term::rawText(t); };
  const struct {
    int row;
    std::string line;
  } cases[] = {
      {5, " " + cyan + "1" + white + "  " + raw("Caf\xc3\xa9 \xe2\x80\x94 live[31m") + std::string(34, ' ') + reset},
      {6, " " + cyan + "2" + white + "  " + raw(tokyo) + std::string(39, ' ') + reset},
      {7, " " + cyan + "3" + white + "  " + raw(longTokyo.substr(0, 24 * 3)) + "\257" + reset},
      {8, " " + cyan + "4" + white + "  " + raw("\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1") +
              std::string(41, ' ') + reset},
      {9, " " + cyan + "5" + white + "  " + raw("e\xcc\x81t\xc3\xa9 evil") + std::string(41, ' ') + reset},
  };
  for (const auto& c : cases)
    EXPECT_NE(got.find(strf("\033[%d;10H", c.row) + c.line), std::string::npos) << c.row << "\n" << quote(got);
}

// want is the returned index or -1, and rest is the input that must still be unread afterwards.
struct KeyCase {
  const char* name;
  int n;
  std::vector<std::string> chunks;
  int want;
  std::string rest;
};

class PickListKeyTest : public PickListTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PickListKeyTest, BothListsAgree) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(run([&] { return showSearchResults(out, in, hits(c.n)); }, c.chunks), c.want);
  // Besides checking, this empties the input before the second list runs: in ZeroOfTwelve the x
  // would otherwise be the first key that list reads.
  EXPECT_EQ(rest(), c.rest);
  EXPECT_EQ(run([&] { return showLibrary(out, in, saved(c.n)); }, c.chunks), c.want);
  EXPECT_EQ(rest(), c.rest);
}

// Digits 1 to 9 pick index 0 to 8 and 0 picks index 9; a digit past the end is ignored, so 4, 9,
// 0, 3 on three entries gives 2. Digits inside a mouse report must not pick anything. An ESC is
// judged by what follows: with "[" and "A" it is a cursor key even when torn apart, while a
// following "2" makes it a lone ESC that backs out and leaves the 2 unread.
const KeyCase kKeys[] = {
    {"FirstItem", 3, {"1"}, 0, ""},
    {"DigitsBeyondTheListIgnored", 3, {"4", "9", "0", "3"}, 2, ""},
    {"ZeroIsTheTenth", 10, {"0"}, 9, ""},
    {"ZeroOfTwelve", 12, {"0x"}, 9, "x"},
    {"NineOfNine", 9, {"0", "9"}, 8, ""},
    {"LowerQ", 3, {"q"}, -1, ""},
    {"UpperQ", 3, {"Q1"}, -1, "1"},
    {"CtrlC", 3, {"\x03"}, -1, ""},
    {"OtherBytesIgnored", 3, {"a\r\n ", "2"}, 1, ""},
    {"CursorKeyThenDigit", 3, {"\x1b[A", "\x1b[B2"}, 1, ""},
    {"ClickThenDigit", 3, {"\x1b[<0;69;8M\x1b[<0;69;8m", "1"}, 0, ""},
    {"TornCursorKey", 3, {"\x1b", "[", "A", "3"}, 2, ""},
    {"LoneEscLeavesTheNextKey", 3, {"\x1b", "2"}, -1, "2"},
};

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, PickListKeyTest, ::testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PickListTest, ReadErrorBacksOut) {
  // The 7 is past the three entries and is ignored, so it is the failed read after it that gives
  // -1.
  conn->push("7");
  conn->close();
  EXPECT_EQ(showSearchResults(out, in, hits(3)), -1);
}

TEST_F(PickListTest, EmptyLibraryScreen) {
  // The cursor key and the click do not count as a key here; k ends the screen, and z must stay
  // unread.
  int got = run([&] { return showLibrary(out, in, {}); }, {"\x1b[A", "\x1b[<0;64;9M", "k", "z"});
  EXPECT_EQ(got, -1);
  EXPECT_EQ(rest(), "z");
  testing::CaptureWriter want;
  clearScreenArea(want);
  put(want, "\033[40m\033[4;10H\033[93m\033[1m STREAM LIBRARY \033[90m0 saved\033[93m \033[0m\033[90m" +
                std::string(27, '\304') + "\033[0m" + "\033[6;11H\033[90mno saved streams yet\033[0m" +
                "\033[8;11H\033[90mpress any key to go back\033[0m" +
                "\033[24;1H\033[K\033[24;2H\33[93mlibrary is empty...\33[0m\033[0m");
  EXPECT_EQ(out.text(), want.text());
}

TEST_F(PickListTest, EmptyLibraryLoneEscThenKey) {
  EXPECT_EQ(run([&] { return showLibrary(out, in, {}); }, {"\x1b", "1"}), -1);
  EXPECT_EQ(rest(), "1");
}

TEST_F(PickListTest, EmptyGuideIsNotSpecial) {
  // With no hits both digits are out of range, so the list waits on for the q. The footer stands
  // on row 0 + 6.
  EXPECT_EQ(run([&] { return showSearchResults(out, in, {}); }, {"1", "0", "q"}), -1);
  EXPECT_NE(out.text().find("\033[6;11H\033[90mpress 1-9 or 0 for ch.10,  Q = back"), std::string::npos);
  EXPECT_EQ(out.text().find("no saved streams"), std::string::npos);
}

}  // namespace
}  // namespace vidlark::screen
