#include "term/line_editor.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "screen/screen_model.h"
#include "term/terminal_writer.h"
#include "test_util.h"

namespace vidlark::term {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// With none, readLine() gets an empty hook and ignores cursor keys. With ends the hook returns
// true, which finishes the read with an empty line even after "ab" was typed. With declines it
// returns false and editing goes on, so "ab", cursor up, "c" and Enter give "abc".
enum class Hook { none, ends, declines };

struct LineCase {
  const char* name;
  /// Each arrives on its own, 20 ms after the previous one; after one that
  /// ends in ESC the next comes at once, as a terminal sends a sequence.
  std::vector<std::string> chunks;
  Hook hook;
  std::optional<std::string> want;  // nullopt: an error is expected
  // What the hook was called with, in order: 1 for up and 2 for down, from a cursor key or a click
  // alike.
  std::vector<int> wantDirs;
  std::optional<std::string> wantEcho;  // what was written after the field set-up
  std::string rest;                     // what the next reader finds
};

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

class ReadLineTest : public ::testing::TestWithParam<LineCase> {
 protected:
  std::shared_ptr<testing::ScriptedReader> conn = std::make_shared<testing::ScriptedReader>();
  ConnInput in{conn};
  testing::CaptureWriter out;
};

TEST_P(ReadLineTest, Edits) {
  const LineCase& c = GetParam();
  std::vector<int> dirs;
  LineHook hook;
  if (c.hook != Hook::none) hook = [&](int d) {
    dirs.push_back(d);
    return c.hook == Hook::ends;
  };
  auto done = std::async(std::launch::async, [&] { return readLine(in, out, 25, 20, 50, hook); });
  for (const auto& chunk : c.chunks) {
    conn->push(chunk);
    if (!chunk.ends_with('\x1b')) std::this_thread::sleep_for(20ms);
  }
  if (!c.want) conn->close();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  auto got = done.get();
  if (c.want) {
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, *c.want);
  } else {
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().eof);
  }
  EXPECT_EQ(dirs, c.wantDirs);
  const std::string setup = "\033[25;20H\033[K\033[?25h";
  std::string written = out.text();
  ASSERT_TRUE(written.starts_with(setup));
  EXPECT_TRUE(written.ends_with("\033[?25l")) << "the cursor is hidden on every way out";
  if (c.wantEcho) {
    EXPECT_EQ(written.substr(setup.size(), written.size() - setup.size() - 6), *c.wantEcho);
  }
  auto rest = in.readSome(Clock::now() + 50ms, 256);
  EXPECT_EQ(rest.value_or("<eof>"), c.want ? c.rest : "<eof>");
}

const LineCase kLineCases[] = {
    {"CrLfInOneBurst", {"abc\r\n"}, Hook::none, "abc", {}, "abc", ""},
    {"CrLfBurstLeavesNextLineAlone", {"ab\r\nxy"}, Hook::none, "ab", {}, "ab", "xy"},
    {"LfAlone", {"hi\n"}, Hook::none, "hi", {}, "hi", ""},
    {"EnterOnEmptyLine", {"\r"}, Hook::none, "", {}, "", ""},
    // Up to 49 bytes are echoed as typed; a longer line is drawn only once no input waits (LongLineTest).
    {"LongerThanTheFieldIsKept", {repeat('x', 55) + "\r"}, Hook::none, repeat('x', 55), {}, repeat('x', 49), ""},
    {"BackspaceWorksAcrossTheScrolledText", {repeat('x', 52), "\bZ\r"}, Hook::none, repeat('x', 51) + "Z", {},
     std::nullopt, ""},
    {"BackspaceAndDel", {"abc\b\x7f\r"}, Hook::none, "a", {}, "abc\b \b\b \b", ""},
    {"BackspaceOnEmptyLineEchoesNothing", {"\b\x7fx\r"}, Hook::none, "x", {}, "x", ""},
    {"DeleteKeyErases", {"ab\x1b[3~\r"}, Hook::none, "a", {}, "ab\b \b", ""},
    {"DeleteKeyTornOverReads", {"ab\x1b", "[", "3", "~", "\r"}, Hook::none, "a", {}, "ab\b \b", ""},
    {"EscThenOtherByteDropsBoth", {"\x1bxA\r"}, Hook::none, "A", {}, "A", ""},
    {"EscEscKeepsTheSecondForASequence", {"\x1b\x1b[Ab\r"}, Hook::none, "b", {}, "b", ""},
    {"EscThenLetterTornOverReads", {"\x1b", "x", "y\r"}, Hook::none, "y", {}, "y", ""},
    // This terminal is CP437 (the tests' layout): box and block glyphs go.
    {"ControlAndBoxGlyphsIgnored", {"\x01\xb0\xcd\xfe" "a\t\r"}, Hook::none, "a", {}, "a", ""},
    // Its letters come as UTF-8 in the line and are echoed as CP437.
    {"Cp437LettersKept", {"caf\x82 \xa4", "\x81\r"}, Hook::none, "caf\xc3\xa9 \xc3\xb1\xc3\xbc", {}, "caf\x82 \xa4\x81", ""},
    {"BackspaceTakesALetterWhole", {"\x82\x82\b\r"}, Hook::none, "\xc3\xa9", {}, "\x82\x82\b \b", ""},
    {"CursorUpEndsWithHook", {"ab\x1b[A", "zz"}, Hook::ends, "", {1}, "ab", "zz"},
    {"CursorDownEndsWithHook", {"\x1b[B"}, Hook::ends, "", {2}, "", ""},
    {"CursorUpTornEndsWithHook", {"\x1b[", "A"}, Hook::ends, "", {1}, "", ""},
    {"CursorKeysIgnoredWithoutHook", {"ab\x1b[A\x1b[B\x1b[C\r"}, Hook::none, "ab", {}, "ab", ""},
    {"Ss3CursorKeysIgnoredWithoutHook", {"ab\x1bOA\x1bOD\x1bOPc\r"}, Hook::none, "abc", {}, "abc", ""},
    {"Ss3UpEndsWithHook", {"\x1bO", "A"}, Hook::ends, "", {1}, "", ""},
    {"PagingAndShiftArrowsIgnored", {"a\x1b[5~\x1b[6~\x1b[1;2Cb\r"}, Hook::ends, "ab", {}, "ab", ""},
    {"DecliningHookKeepsTheLine", {"ab\x1b[Ac\r"}, Hook::declines, "abc", {1}, "abc", ""},
    {"ClickOnUpButton", {"\x1b[<0;69;8M"}, Hook::ends, "", {1}, "", ""},
    {"ClickOnUpButtonTopRow", {"\x1b[<0;64;7M"}, Hook::ends, "", {1}, "", ""},
    {"ClickOnDownButton", {"\x1b[<0;64;10M"}, Hook::ends, "", {2}, "", ""},
    {"ClickOnDownButtonTorn", {"\x1b[<0;7", "1;9", "M"}, Hook::ends, "", {2}, "", ""},
    {"ClickBesideTheButtons", {"\x1b[<0;72;8M\x1b[<0;63;9M\x1b[<0;69;11Mk\r"}, Hook::ends, "k", {}, "k", ""},
    {"ReleaseAndOtherButtonsIgnored", {"\x1b[<0;69;8m\x1b[<2;69;8M\x1b[<1;69;10Mk\r"}, Hook::ends, "k", {}, "k", ""},
    {"CtrlCIsEndOfInput", {"abc\x03"}, Hook::none, std::nullopt, {}, "abc", ""},
    {"EndOfInputMidLine", {"abc"}, Hook::none, std::nullopt, {}, "abc", ""},
    {"EndOfInputAfterEsc", {"a\x1b"}, Hook::none, std::nullopt, {}, "a", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, ReadLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

class LineEditorTest : public ::testing::Test {
 protected:
  std::shared_ptr<testing::ScriptedReader> conn = std::make_shared<testing::ScriptedReader>();
  ConnInput in{conn};
  testing::CaptureWriter out;
};

// A UTF-8 terminal's keys: each character's bytes, however torn over reads,
// make one character of the line; the echo passes the terminal writer
// unchanged, a double-width character takes two columns and is erased whole.
TEST_F(LineEditorTest, Utf8KeysMakeCharactersAndEchoByColumns) {
  TerminalInfo u;
  u.charset = Charset::utf8;
  testing::LayoutGuard layout(u);
  struct Row {
    const char* name;
    std::vector<std::string> chunks;
    std::string want, echo;
  };
  const std::string cafe = "caf\xc3\xa9", tokyo = "\xe6\x9d\xb1\xe4\xba\xac";
  const Row rows[] = {
      {"Latin", {cafe + "\r"}, cafe, "caf" + rawText("\xc3\xa9")},
      {"TornOverReads", {"\xe6", "\x9d", "\xb1\xe4\xba", "\xac\r"}, tokyo,
       rawText("\xe6\x9d\xb1") + rawText("\xe4\xba\xac")},
      {"WideErasedWhole", {tokyo + "\x7f\r"}, "\xe6\x9d\xb1", rawText("\xe6\x9d\xb1") + rawText("\xe4\xba\xac") + "\b \b\b \b"},
      {"InvalidAndFormatDropped", {"a\xff\xc3(\xe2\x80\xae" "b\r"}, "a(b", "a(b"},
      {"LoneCombiningMarkDropped", {"\xcc\x81x\r"}, "x", "x"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto conn = std::make_shared<testing::ScriptedReader>();
    ConnInput in(conn);
    testing::CaptureWriter out;
    auto done = std::async(std::launch::async, [&] { return readLine(in, out, 25, 20, 50); });
    for (const auto& chunk : r.chunks) {
      conn->push(chunk);
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    auto got = done.get();
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(quote(*got), quote(r.want));
    const std::string setup = "\033[25;20H\033[K\033[?25h";
    const std::string written = out.text();
    ASSERT_TRUE(written.starts_with(setup));
    EXPECT_EQ(quote(written.substr(setup.size(), written.size() - setup.size() - 6)), quote(r.echo));
  }
}

// A lone ESC does nothing, and the caller's next key, typed after it, is
// typed: it is not taken as part of the ESC.
TEST_F(LineEditorTest, ALoneEscLeavesTheNextKeyAlone) {
  testing::LogCapture logs;
  auto line = std::async(std::launch::async, [&] { return readLine(in, out, 25, 20, 50); });
  conn->push("ab\x1b");
  ASSERT_TRUE(logs.waitFor("readLine: byte=0x1b (\'\\x1b\')"));
  // The caller's next keys come well after the ESC, as a person types:
  // "[A" is text then, not the rest of a cursor key.
  std::this_thread::sleep_for(1s);
  conn->push("[A");
  conn->push("c\r");
  ASSERT_EQ(line.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(line.get().value_or("<err>"), "ab[Ac");
}

TEST_F(LineEditorTest, LateLineFeedEndsTheNextLineEmpty) {
  auto first = std::async(std::launch::async, [&] { return readLine(in, out, 25, 20, 50); });
  conn->push("abc\r");
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get().value_or("<err>"), "abc");
  // The CR has already ended the first line, so an LF that comes later counts as a new Enter and
  // ends the next line with no text.
  conn->push("\n");
  EXPECT_EQ(readLine(in, out, 25, 20, 50).value_or("<err>"), "");
}

TEST_F(LineEditorTest, FieldPositionAndWidthAreTheCallers) {
  conn->push("abcdef\r");
  EXPECT_EQ(readLine(in, out, 7, 33, 3).value_or("<err>"), "abcdef");
  // Two bytes fit before the field's last cell; the rest waits for a pause in the input.
  EXPECT_EQ(out.text(), "\033[7;33H\033[K\033[?25hab\033[?25l");
}

TEST_F(LineEditorTest, PromptFrameMatchesTheMainPrompt) {
  EXPECT_EQ(promptFrame("SEARCH / URL"),
            "\033[25;1H\033[K\033[25;2H\033[96m[ \033[93mSEARCH / URL\033[96m ]\033[90m \257 \033[97m");
}

TEST_F(LineEditorTest, PromptLineDrawsReadsTrimsAndErases) {
  conn->push("  https://x/y \x1b[A \r");
  // The echo keeps the two blanks on either side as typed, and only the returned text is trimmed.
  // The cursor-up sequence between the trailing blanks leaves no trace in either.
  EXPECT_EQ(promptLine(out, in, "NEW URL or video ID"), "https://x/y");
  // The label is 19 bytes, so the field starts at column 27.
  EXPECT_EQ(out.text(), promptFrame("NEW URL or video ID") + "\033[25;27H\033[K\033[?25h" +
                            "  https://x/y  " + "\033[?25l" + "\033[25;1H\033[K");
}

TEST_F(LineEditorTest, PromptLineFieldEndsAtTheScreenEdge) {
  // The label puts the field at column 44: 37 columns are left, not 50.
  const std::string answer(60, 'y');
  // The field column is the label length plus 8, here 36 + 8 = 44, which leaves 80 - 44 + 1 = 37
  // cells.
  testing::ScreenModel screen(80, 25, false);
  auto done = std::async(std::launch::async, [&] { return promptLine(out, in, "[D]elete [R]ename [U]RL, else=cancel"); });
  conn->push(answer);
  // Putting the cursor in column 80 is the last thing written when the scrolled line is drawn, so
  // output that ends with that move is a complete drawing.
  const auto until = Clock::now() + 20s;
  while (!out.text().ends_with("\033[25;80H") && Clock::now() < until) std::this_thread::sleep_for(2ms);
  screen.feed(out.text());
  // Index 43 is column 44. The 37 cells are the marker for text scrolled off to the left, the last
  // 35 bytes of the answer and one blank cell for the cursor.
  EXPECT_EQ(screen.text(25).substr(43), "\256" + std::string(35, 'y') + " ");
  EXPECT_TRUE(screen.faults.empty()) << screen.faults.front();
  conn->push("\r");
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(done.get(), answer);
}

TEST_F(LineEditorTest, PromptLineGivesEmptyTextWhenInputEnds) {
  conn->push("half");
  conn->close();
  // The error is not passed on and the typed "half" is dropped, so a caller sees the same result
  // as for an empty answer. The prompt row is erased on this way out too.
  EXPECT_EQ(promptLine(out, in, "NEW TITLE"), "");
  EXPECT_TRUE(out.text().ends_with("\033[25;1H\033[K"));
}

TEST_F(LineEditorTest, EveryByteAndSwallowedSequenceIsLogged) {
  testing::LogCapture logs;
  conn->push("a\b\x1b[<0;1;1M\r");
  ASSERT_TRUE(readLine(in, out, 25, 20, 50));
  EXPECT_TRUE(logs.has("readLine: byte=0x61 ('a')"));
  // The length is logged before the erasure, hence 1 for the single a.
  EXPECT_TRUE(logs.has("readLine: backspace, buf-len-before=1"));
  EXPECT_TRUE(logs.has("readLine: byte=0x1b ('\\x1b')"));
  EXPECT_TRUE(logs.has("readLine: swallowed ESC[<0;1;1M"));
  EXPECT_TRUE(logs.has("readLine: byte=0x0d ('\\r')"));
}

// A paste longer than the field: each row is fed in one read, in reads of 7
// bytes and in reads of one byte; the field is checked on a screen model once
// the editor has drawn it, then Enter returns the line.
struct LongLineCase {
  const char* name;
  std::size_t pasted;    // bytes pasted
  std::string thenKeys;  // typed after the paste was drawn
};

// The first two lengths sit on either side of the switch to the scrolled view: 49 bytes are shown
// from the start, 50 are not. Sixty bytes less 12 erasures leave 48, which fit again. At the limit
// the 5 extra bytes are refused, DEL then makes room for one byte and Z takes it. With 70 bytes
// and 75 erasures the last five find an empty line and do nothing, so "ok" is all that remains.
const LongLineCase kLongLines[] = {
    {"FitsBeforeTheLastCell", 49, ""},
    {"FillsTheField", 50, ""},
    {"PlaylistLink", 83, ""},
    {"AtTheLimit", kMaxLineBytes, ""},
    {"PastTheLimitIsRefused", kMaxLineBytes + 76, "more"},
    {"BackspaceScrollsBack", 60, std::string(12, '\b')},
    {"BackspaceAtTheLimitThenTyping", kMaxLineBytes + 5, "\x7f" "Z"},
    {"BackspaceToEmpty", 70, std::string(75, '\b') + "ok"},
};

// A link-like paste whose every window of 48 bytes is distinct.
std::string pasteOf(std::size_t n) {
  static constexpr std::string_view kHead = "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=";
  static constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
  std::string s(kHead.substr(0, std::min(n, kHead.size())));
  // 7 has no common factor with the 64 characters, so 64 steps visit each of them once, starting
  // 0, 7, E. Adding i / 64 shifts the following round by one, so that it does not repeat the round
  // before.
  for (std::size_t i = 0; s.size() < n; ++i) s += kAlphabet[(i * 7 + i / 64) % kAlphabet.size()];
  return s;
}

// What the editor keeps of these keys: printable bytes up to the limit, BS and DEL erasing.
std::string edited(std::string_view keys) {
  std::string line;
  for (char c : keys) {
    // Erasing is handled before the limit is tested, so it still works on a full line and makes
    // room again.
    if (c == '\b' || c == '\x7f') {
      if (!line.empty()) line.pop_back();
    } else if (line.size() < kMaxLineBytes) {
      line += c;
    }
  }
  return line;
}

// The 50 cells of a field at columns 20-69 showing line.
std::string fieldOf(const std::string& line) {
  if (line.size() < 50) return line + std::string(50 - line.size(), ' ');
  // 1 marker cell, the last 48 bytes and 1 end cell make the 50. The end cell is blank while more
  // can be typed and holds \376 once the line is full. Of an 83-byte paste the first 35 bytes are
  // out of view.
  return "\256" + line.substr(line.size() - 48) + (line.size() >= kMaxLineBytes ? "\376" : " ");
}

class LongLineTest : public ::testing::TestWithParam<std::tuple<LongLineCase, std::size_t>> {};

TEST_P(LongLineTest, KeptWholeAndDrawnInsideTheField) {
  const auto& [c, chunkSize] = GetParam();
  auto conn = std::make_shared<testing::ScriptedReader>();
  ConnInput in(conn);
  testing::CaptureWriter out;
  auto done = std::async(std::launch::async, [&] { return readLine(in, out, 25, 20, 50); });

  const std::string keys = pasteOf(c.pasted) + c.thenKeys;
  const std::string want = edited(keys);
  for (std::size_t i = 0; i < keys.size(); i += chunkSize) conn->push(keys.substr(i, chunkSize));
  // Wait for the field to show the whole edit; Enter comes only then.
  testing::ScreenModel screen(80, 25, false);
  std::size_t fed = 0;
  const auto until = Clock::now() + 20s;
  for (;;) {
    std::string text = out.text();
    // The model keeps its state between calls, so it gets only the bytes written since the last
    // round. Feeding the whole text again would count the writes twice.
    screen.feed(std::string_view(text).substr(fed));
    fed = text.size();
    if (screen.text(25).substr(19, 50) == fieldOf(want) || Clock::now() >= until) break;
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(screen.text(25).substr(19, 50), fieldOf(want));
  conn->push("\r");
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  auto got = done.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, want);
  screen.feed(std::string_view(out.text()).substr(fed));
  // The field covers columns 20 to 69, so an echo that runs one cell too far would show up in
  // column 70.
  for (int col = 70; col <= 80; ++col) EXPECT_EQ(screen.writes(25, col), 0) << "column " << col;
  for (int col = 1; col < 20; ++col) EXPECT_EQ(screen.writes(25, col), 0) << "column " << col;
  EXPECT_TRUE(screen.faults.empty()) << screen.faults.front();
  EXPECT_EQ(screen.scrolls, 0);
}

// Eight pastes times three read sizes give 24 tests. The read size goes into the name because each
// paste name occurs three times.
INSTANTIATE_TEST_SUITE_P(Pastes, LongLineTest,
                         ::testing::Combine(::testing::ValuesIn(kLongLines), ::testing::Values(1u << 20, 7u, 1u)),
                         [](const auto& info) {
                           const std::size_t n = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) +
                                  (n == 1u << 20 ? "_OneRead" : n == 7 ? "_Reads7" : "_Reads1");
                         });

}  // namespace
}  // namespace vidlark::term
