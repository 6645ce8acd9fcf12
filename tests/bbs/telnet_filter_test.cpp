#include "bbs/telnet_filter.h"

#include <gtest/gtest.h>

#include "term/conn_input.h"
#include "term/line_editor.h"
#include "test_util.h"

namespace vidlark::bbs {
namespace {

// Telnet bytes as text for the table: IAC and friends spelled out.
#define IAC "\xff"
#define SE "\xf0"
#define NOP "\xf1"
#define SB "\xfa"
#define WILL "\xfb"
#define WONT "\xfc"
#define DO "\xfd"
#define DONT "\xfe"
#define NAWS "\x1f"

struct StreamCase {
  const char* name;
  std::string in;
  std::string out;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

using std::string_literals::operator""s;

const StreamCase kStreams[] = {
    {"plain_text_and_keys", "lofi cats\x7f\x1b[A\x03", "lofi cats\x7f\x1b[A\x03"},
    {"utf8_text", "J\xc3\xbcrgen \xe2\x9c\x93", "J\xc3\xbcrgen \xe2\x9c\x93"},
    // 80 columns is 0x50, "P"; 25 rows 0x19.
    {"window_size_report", "ab" IAC SB NAWS "\0P\0\x19"s IAC SE "c", "abc"},
    {"window_size_with_escaped_255", IAC SB NAWS "\0" IAC IAC "\0\x19"s IAC SE "x", "x"},
    {"terminal_type_report", IAC SB "\x18\0VT100"s IAC SE "q", "q"},
    {"empty_subnegotiation", "a" IAC SB IAC SE "b", "ab"},
    {"keep_alive_nop", "a" IAC NOP "b" IAC NOP, "ab"},
    {"every_two_byte_command", IAC "\xf2" IAC "\xf3" IAC "\xf4" IAC "\xf5" IAC "\xf6" IAC "\xf7" IAC "\xf8" IAC "\xf9" "z",
     "z"},
    {"option_answers", "s" IAC WILL "\x18" IAC DO "\x01" "e" IAC WONT "\x22" IAC DONT "\x03" "a", "sea"},
    // The option byte is never a key: 'q' would stop a video, CR submit a line.
    {"option_bytes_that_look_like_keys", IAC DO "q" IAC WILL "\r" IAC DONT "\x1b", ""},
    {"iac_iac_is_one_255", "a" IAC IAC "b", "a\xff" "b"},
    {"iac_iac_then_a_command", IAC IAC IAC NOP, "\xff"},
    {"subnegotiation_cut_short_by_a_command", IAC SB "\x18\0VT"s IAC NOP "k", "k"},
    {"subnegotiation_cut_short_by_an_option", IAC SB NAWS "\0" IAC DO "\x01" "k"s, "k"},
    {"non_command_after_iac", IAC "A" "b", "b"},
    // Network line ends are CR LF and CR NUL; the door's Enter is CR.
    {"cr_lf_is_cr", "a\r\nb", "a\rb"},
    {"cr_nul_is_cr", "a\r\0b"s, "a\rb"},
    {"only_the_first_lf_after_cr_goes", "\r\n\n", "\r\n"},
    {"two_enters", "\r\r\n\r\0"s, "\r\r\r"},
    {"bare_lf_and_nul_stay", "\n\0a"s, "\n\0a"s},
    {"enter_then_report", "go\r\n" IAC SB NAWS "\0\x84\0\x2a"s IAC SE, "go\r"},
};

class TelnetStreamTest : public ::testing::TestWithParam<StreamCase> {};

// All the input the filter hands on from chunks, each delivered by one read.
std::string filtered(const std::vector<std::string>& chunks) {
  auto conn = std::make_shared<testing::ScriptedReader>();
  for (const auto& c : chunks) conn->push(c);
  conn->close();
  TelnetFilter filter(conn);
  std::string out;
  std::vector<std::uint8_t> buf(64);
  for (;;) {
    auto n = filter.read(buf);
    if (!n) {
      EXPECT_TRUE(n.error().eof) << n.error().message;
      return out;
    }
    EXPECT_GT(*n, 0u);
    out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

TEST_P(TelnetStreamTest, OneRead) {
  const auto& c = GetParam();
  EXPECT_EQ(filtered({c.in}), c.out);
}

// The state survives a read boundary anywhere, and two of them anywhere.
TEST_P(TelnetStreamTest, SplitAcrossReadsAtEveryPosition) {
  const auto& c = GetParam();
  const std::size_t n = c.in.size();
  for (std::size_t i = 0; i <= n; ++i) {
    for (std::size_t j = i; j <= n; ++j) {
      EXPECT_EQ(filtered({c.in.substr(0, i), c.in.substr(i, j - i), c.in.substr(j)}), c.out)
          << "split at " << i << " and " << j;
    }
  }
}

TEST_P(TelnetStreamTest, OneByteAtATime) {
  const auto& c = GetParam();
  std::vector<std::string> bytes;
  for (char b : c.in) bytes.emplace_back(1, b);
  EXPECT_EQ(filtered(bytes), c.out);
}

INSTANTIATE_TEST_SUITE_P(Streams, TelnetStreamTest, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TelnetFilterTest, ReadsOnUntilInputArrives) {
  auto conn = std::make_shared<testing::ScriptedReader>();
  conn->push(IAC NOP);
  conn->push(IAC SB NAWS "\0P\0\x19"s IAC SE);
  conn->push("k");
  TelnetFilter filter(conn);
  std::vector<std::uint8_t> buf(16);
  auto n = filter.read(buf);
  ASSERT_TRUE(n) << n.error().message;
  ASSERT_EQ(*n, 1u);
  EXPECT_EQ(buf[0], 'k');
  EXPECT_EQ(conn->reads(), 3);
}

TEST(TelnetFilterTest, EndAfterOnlyCommandsIsTheEnd) {
  auto conn = std::make_shared<testing::ScriptedReader>();
  conn->push(IAC DO "\x01");
  conn->close();
  TelnetFilter filter(conn);
  std::vector<std::uint8_t> buf(16);
  auto n = filter.read(buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().eof);
}

TEST(TelnetFilterTest, EmptyBufferReadsNothing) {
  auto conn = std::make_shared<testing::ScriptedReader>();
  conn->push("k");
  TelnetFilter filter(conn);
  auto n = filter.read({});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(conn->reads(), 0);
}

TEST(TelnetFilterTest, UnterminatedSubnegotiationGivesInputBack) {
  // The body counts from the option byte; at kMaxSubnegotiation bytes it is
  // still a subnegotiation, one more and input resumes.
  const std::string body = "\x18" + std::string(kMaxSubnegotiation - 1, 'x');
  EXPECT_EQ(filtered({IAC SB + body + IAC SE "ok"}), "ok");
  testing::LogCapture logs;
  EXPECT_EQ(filtered({IAC SB + body + "x", "ok"}), "ok");
  EXPECT_TRUE(logs.has("telnet: subnegotiation for option 24 ran past 4096 bytes without IAC SE; input resumes"));
}

TEST(TelnetFilterTest, LogsTheFirstCommandsOnly) {
  testing::LogCapture logs;
  std::string in = IAC SB NAWS "\0P\0\x19"s IAC SE IAC DO "\x01" IAC "\xf6";
  for (int i = 0; i < 40; ++i) in += IAC NOP;
  EXPECT_EQ(filtered({in + "k"}), "k");
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines[0], "telnet: removed IAC SB 31 from the caller's input");
  EXPECT_EQ(lines[1], "telnet: removed IAC DO 1 from the caller's input");
  EXPECT_EQ(lines[2], "telnet: removed IAC AYT from the caller's input");
  EXPECT_EQ(lines[3], "telnet: removed IAC NOP from the caller's input");
  EXPECT_EQ(lines[16], "telnet: later commands from the client are removed without a log line");
}

// What the line editor makes of a telnet client's Enter: one line per
// Enter, never an empty line from an LF that follows its CR in a later read.
TEST(TelnetFilterTest, LineEditorSeesOneEnterPerNetworkLineEnd) {
  auto conn = std::make_shared<testing::ScriptedReader>();
  term::ConnInput in(std::make_shared<TelnetFilter>(conn));
  testing::CaptureWriter screen;
  auto nextLine = [&] {
    auto line = term::readLine(in, screen, 25, 1, 50);
    return line ? *line : "(error) " + line.error().message;
  };
  conn->push("cats\r");
  EXPECT_EQ(nextLine(), "cats");
  conn->push("\n");
  conn->push("dogs\r"s + "\0"s + IAC SB NAWS "\0P\0\x19"s IAC SE "birds\r");
  EXPECT_EQ(nextLine(), "dogs");
  EXPECT_EQ(nextLine(), "birds");
  conn->push("\0"s);
  conn->push("fish\r\n");
  EXPECT_EQ(nextLine(), "fish");
  conn->close();
  EXPECT_EQ(nextLine(), "(error) EOF");
}

}  // namespace
}  // namespace vidlark::bbs
