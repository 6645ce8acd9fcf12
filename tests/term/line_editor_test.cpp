#include "term/line_editor.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "test_util.h"

namespace vidlark::term {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Hook { none, ends, declines };

struct LineCase {
  const char* name;
  std::vector<std::string> chunks;  // each arrives on its own, 20 ms after the previous one
  Hook hook;
  std::optional<std::string> want;  // nullopt: an error is expected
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
    std::this_thread::sleep_for(20ms);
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
    {"OverLongInputIsDroppedSilently", {repeat('x', 55) + "\r"}, Hook::none, repeat('x', 50), {}, repeat('x', 50), ""},
    {"BackspaceWorksFromTheFiftieth", {repeat('x', 52), "\bZ\r"}, Hook::none, repeat('x', 49) + "Z", {},
     repeat('x', 50) + "\b \bZ", ""},
    {"BackspaceAndDel", {"abc\b\x7f\r"}, Hook::none, "a", {}, "abc\b \b\b \b", ""},
    {"BackspaceOnEmptyLineEchoesNothing", {"\b\x7fx\r"}, Hook::none, "x", {}, "x", ""},
    {"DeleteKeyErases", {"ab\x1b[3~\r"}, Hook::none, "a", {}, "ab\b \b", ""},
    {"DeleteKeyTornOverReads", {"ab\x1b", "[", "3", "~", "\r"}, Hook::none, "a", {}, "ab\b \b", ""},
    {"EscThenOtherByteDropsBoth", {"\x1bOA\r"}, Hook::none, "A", {}, "A", ""},
    {"EscThenLetterApart", {"\x1b", "x", "y\r"}, Hook::none, "y", {}, "y", ""},
    {"ControlAndHighBytesIgnored", {"\x01\x80\xfe" "a\t\r"}, Hook::none, "a", {}, "a", ""},
    {"CursorUpEndsWithHook", {"ab\x1b[A", "zz"}, Hook::ends, "", {1}, "ab", "zz"},
    {"CursorDownEndsWithHook", {"\x1b[B"}, Hook::ends, "", {2}, "", ""},
    {"CursorUpTornEndsWithHook", {"\x1b[", "A"}, Hook::ends, "", {1}, "", ""},
    {"CursorKeysIgnoredWithoutHook", {"ab\x1b[A\x1b[B\x1b[C\r"}, Hook::none, "ab", {}, "ab", ""},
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

TEST_F(LineEditorTest, LateLineFeedEndsTheNextLineEmpty) {
  auto first = std::async(std::launch::async, [&] { return readLine(in, out, 25, 20, 50); });
  conn->push("abc\r");
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get().value_or("<err>"), "abc");
  conn->push("\n");
  EXPECT_EQ(readLine(in, out, 25, 20, 50).value_or("<err>"), "");
}

TEST_F(LineEditorTest, FieldPositionAndLimitAreTheCallers) {
  conn->push("abcdef\r");
  EXPECT_EQ(readLine(in, out, 7, 33, 3).value_or("<err>"), "abc");
  EXPECT_TRUE(out.text().starts_with("\033[7;33H\033[K\033[?25habc\033[?25l"));
}

TEST_F(LineEditorTest, PromptFrameMatchesTheMainPrompt) {
  EXPECT_EQ(promptFrame("SEARCH / URL"),
            "\033[25;1H\033[K\033[25;2H\033[96m[ \033[93mSEARCH / URL\033[96m ]\033[90m \257 \033[97m");
}

TEST_F(LineEditorTest, PromptLineDrawsReadsTrimsAndErases) {
  conn->push("  https://x/y \x1b[A \r");
  EXPECT_EQ(promptLine(out, in, "NEW URL or video ID"), "https://x/y");
  // The label is 19 bytes, so the field starts at column 27.
  EXPECT_EQ(out.text(), promptFrame("NEW URL or video ID") + "\033[25;27H\033[K\033[?25h" +
                            "  https://x/y  " + "\033[?25l" + "\033[25;1H\033[K");
}

TEST_F(LineEditorTest, PromptLineGivesEmptyTextWhenInputEnds) {
  conn->push("half");
  conn->close();
  EXPECT_EQ(promptLine(out, in, "NEW TITLE"), "");
  EXPECT_TRUE(out.text().ends_with("\033[25;1H\033[K"));
}

TEST_F(LineEditorTest, EveryByteAndSwallowedSequenceIsLogged) {
  testing::LogCapture logs;
  conn->push("a\b\x1b[<0;1;1M\r");
  ASSERT_TRUE(readLine(in, out, 25, 20, 50));
  EXPECT_TRUE(logs.has("readLine: byte=0x61 ('a')"));
  EXPECT_TRUE(logs.has("readLine: backspace, buf-len-before=1"));
  EXPECT_TRUE(logs.has("readLine: byte=0x1b ('\\x1b')"));
  EXPECT_TRUE(logs.has("readLine: swallowed ESC[<0;1;1M"));
  EXPECT_TRUE(logs.has("readLine: byte=0x0d ('\\r')"));
}

}  // namespace
}  // namespace vidlark::term
