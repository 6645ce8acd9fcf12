/*
 * Checks the writer that stands between the program and the connection and adapts output to what a
 * terminal can show. Tables of chunks are written through it into a log, and both the bytes and
 * the number of writes are compared. Its options translate CP437 text to UTF-8, add grey on black
 * to resets, and replace the two arrow bytes with plain characters. Since a chunk may end
 * anywhere, the writer has to remember between writes whether it is in text, a control sequence or
 * a string. The last tests cover the choice of options for a terminal and the glyph table itself.
 */
#include "term/terminal_writer.h"

#include <gtest/gtest.h>

#include <vector>

#if !defined(_WIN32)
#include <iconv.h>
#endif

#include "base/text.h"
#include "test_util.h"

namespace vidlark::term {
namespace {

// Keeps every write apart, so a test can see that one write stays one write.
class WriteLog : public Writer {
 public:
  // A failing log records nothing, so a test sees the error alone.
  Result<std::size_t> write(std::span<const std::uint8_t> d) override {
    if (failing) return fail(Error{"connection lost"});
    writes.emplace_back(reinterpret_cast<const char*>(d.data()), d.size());
    return d.size();
  }
  std::string all() const {
    std::string s;
    for (const auto& w : writes) s += w;
    return s;
  }
  std::vector<std::string> writes;
  bool failing = false;
};

// What blackDefault sends ahead of the first output; the expected strings of its rows begin with
// it.
constexpr std::string_view kPen = "\033[0;37;40m";

struct Case {
  const char* name;
  std::vector<std::string> chunks;  // one write each
  std::string want;                 // everything the connection receives
};

// Each row gets a new writer and log, so the pen and any half-read sequence start afresh. Within a
// row one writer takes all the chunks and must carry its state from one to the next.
void runCases(TerminalWriter::Options o, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto log = std::make_shared<WriteLog>();
    TerminalWriter w(log, o);
    for (const std::string& chunk : c.chunks) {
      // The count is in the caller's bytes, not in those sent: "\260" is one byte but goes out as
      // the three of "░", and the result must still be 1.
      auto n = w.write({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
      // Stops the test on failure, because the next line reads the count.
      ASSERT_TRUE(n) << c.name;
      EXPECT_EQ(*n, chunk.size()) << c.name << ": the count is of the bytes given";
    }
    // Holds for an empty chunk too: the row with "" and "\333" expects two writes.
    EXPECT_EQ(log->writes.size(), c.chunks.size()) << c.name << ": one write for one write";
    EXPECT_EQ(quote(log->all()), quote(c.want)) << c.name;
  }
}

// Begins with a DCS introducer and ends with ST, so all of it has to pass unchanged under every
// option.
const std::string kSixel = "\033P0;0;8q\"1;1;440;320#1;2;0;0;0#1~~!255~-$#2?@\033\\";

// High bytes are translated in text only. DCS, APC, PM and SOS payloads pass until an ESC, an OSC
// until BEL as well. The byte 0x18 depends on its place: in text it is an arrow, in a control
// sequence it cancels and passes as it is, and in a DCS it is payload that ends nothing.
TEST(TerminalWriterTest, Utf8TranslatesTextAndLeavesSequencesAndPayloads) {
  runCases({.utf8 = true}, {
      {"ascii", {"SIGNED ON: GUEST\r\n"}, "SIGNED ON: GUEST\r\n"},
      {"shades and blocks", {"\260\261\262\333\334\335\336\337"}, "░▒▓█▄▌▐▀"},
      {"prompt and box glyphs", {"\257\256\376\304\311\315\273\272\310\274"}, "»«■─╔═╗║╚╝"},
      {"first and last", {"\200\377"}, "Ç\u00a0"},
      {"arrows of the buttons", {"\033[8;69H\033[93m\030\033[0m\033[10;69H\033[93m\031\033[0m"},
       "\033[8;69H\033[93m↑\033[0m\033[10;69H\033[93m↓\033[0m"},
      {"other controls pass", {"\r\n\b \b\007\016"}, "\r\n\b \b\007\016"},
      {"sixel image untouched", {"\033[3;9H" + kSixel + "\260"}, "\033[3;9H" + kSixel + "░"},
      {"bytes inside a DCS untouched", {"\033Pq\260\030\377\033\\\260"}, "\033Pq\260\030\377\033\\░"},
      {"APC untouched", {"\033_SyncTERM:C;DrawJXLBlob;DX=64;\200\033\\\200"}, "\033_SyncTERM:C;DrawJXLBlob;DX=64;\200\033\\Ç"},
      {"PM and SOS untouched", {"\033^\260\033\\\033X\260\033\\\260"}, "\033^\260\033\\\033X\260\033\\░"},
      {"OSC ends at BEL", {"\033]0;\260\007\260"}, "\033]0;\260\007░"},
      {"OSC ends at ST", {"\033]0;\260\033\\\260"}, "\033]0;\260\033\\░"},
      {"ESC that is not ST ends a string", {"\033Pq\260\033[1m\260"}, "\033Pq\260\033[1m░"},
      {"character set designation", {"\033(B\260"}, "\033(B░"},
      {"CAN cancels a control sequence", {"\033[3\030\260"}, "\033[3\030░"},
      {"music cue text is text", {"\033[|MBT200L32O4G\016"}, "\033[|MBT200L32O4G\016"},
      {"split inside a DCS introducer", {"\033", "P0;0;8q\260", "\260\033", "\\\260"}, "\033P0;0;8q\260\260\033\\░"},
      {"split between ESC and ST's backslash", {"\033_x\033", "\\", "\261"}, "\033_x\033\\▒"},
      {"split inside a control sequence", {"\033[2", "4;1", "H\261"}, "\033[24;1H▒"},
      {"glyph right after a split", {"\261", "\262", "a\263"}, "▒▓a│"},
      {"empty write", {"", "\333"}, "█"},
  });
}

TEST(TerminalWriterTest, BlackDefaultGivesEveryResetGreyOnBlack) {
  // A string, because the string_view cannot be joined to the literals below with a plus sign.
  const std::string p(kPen);
  // A reset gets only the colours its own parameters leave unset: "0;93" has a foreground and
  // gains just 40, "0;1" gains 37 and 40. The parameters after 38 and 48 belong to the colour, so
  // the last 0 in "0;38;5;0" is an index and not a reset.
  runCases({.blackDefault = true}, {
      {"the pen comes first", {"\033[2J\033[H"}, p + "\033[2J\033[H"},
      {"the pen once only", {"a", "b"}, p + "ab"},
      {"reset", {"\033[0m"}, p + "\033[0;37;40m"},
      {"empty reset", {"\033[m"}, p + "\033[0;37;40m"},
      {"reset then colours", {"\033[0;33;43m\033[0;30;40m"}, p + "\033[0;33;43m\033[0;30;40m"},
      {"reset then bold", {"\033[0;1m"}, p + "\033[0;1;37;40m"},
      {"reset then foreground", {"\033[0;93m"}, p + "\033[0;93;40m"},
      {"reset then background", {"\033[0;100m"}, p + "\033[0;100;37m"},
      {"default foreground", {"\033[39m"}, p + "\033[39;37m"},
      {"default background", {"\033[49m"}, p + "\033[49;40m"},
      {"indexed colour's 0 is no reset", {"\033[0;38;5;0m"}, p + "\033[0;38;5;0;40m"},
      {"direct colour's 0s are no reset", {"\033[0;48;2;0;0;0m"}, p + "\033[0;48;2;0;0;0;37m"},
      {"colour by subparameters", {"\033[0;38:5:0m"}, p + "\033[0;38:5:0;40m"},
      {"no reset, nothing added", {"\033[1m\033[5m\033[93m\033[40m"}, p + "\033[1m\033[5m\033[93m\033[40m"},
      {"other sequences", {"\033[?25l\033[?7l\033[12h\033[24;1H\033[K"}, p + "\033[?25l\033[?7l\033[12h\033[24;1H\033[K"},
      {"private SGR-like", {"\033[>0m"}, p + "\033[>0m"},
      {"split reset", {"\033[", "0", "m"}, p + "\033[0;37;40m"},
      {"split before the final byte", {"\033[0", "m"}, p + "\033[0;37;40m"},
      {"an ESC ends a DCS, then a reset", {"\033P\033[0m"}, p + "\033P\033[0;37;40m"},
      {"not inside an APC", {"\033_a[0m\033\\"}, p + "\033_a[0m\033\\"},
      {"CP437 bytes pass", {"\260\030"}, p + "\260\030"},
      {"sixel image untouched", {kSixel}, p + kSixel},
  });
}

// Through a BBS that translates CP437 for its caller, 0x18 and 0x19 arrive
// as control characters and show nothing: the channel buttons lost their
// arrows. Everything else CP437 draws stays as it is.
TEST(TerminalWriterTest, PlainArrowsLeaveNoControlRangeGlyph) {
  const std::string p(kPen);
  // The arrows become "^" and "v" in text alone; inside a control sequence or a sixel image the
  // same bytes stay, as there they are not glyphs.
  runCases({.blackDefault = true, .plainArrows = true}, {
      {"the buttons' arrows", {"\033[8;69H\033[93m\030\033[0m\033[10;69H\033[93m\031\033[0m"},
       p + "\033[8;69H\033[93m^\033[0;37;40m\033[10;69H\033[93mv\033[0;37;40m"},
      {"high glyphs pass", {"\260\311\315\257"}, p + "\260\311\315\257"},
      {"other controls pass", {"\r\n\b \b"}, p + "\r\n\b \b"},
      {"CAN still cancels a sequence", {"\033[3\030x"}, p + "\033[3\030x"},
      {"not inside a sixel image", {"\033Pq\030\031\033\\\030"}, p + "\033Pq\030\031\033\\^"},
      {"split around an arrow", {"a", "\031", "b"}, p + "avb"},
  });
}

TEST(TerminalWriterTest, BothTogether) {
  // One pass does both: the 0xAF bytes become "»" and the reset at the end gains its colours.
  runCases({.utf8 = true, .blackDefault = true},
           {{"status line", {"\033[24;1H\033[K\033[24;2H\033[93m\257 SOUND \257\033[0m"},
             std::string(kPen) + "\033[24;1H\033[K\033[24;2H\033[93m» SOUND »\033[0;37;40m"}});
}

TEST(TerminalWriterTest, AFailedWriteIsTheConnectionsError) {
  auto log = std::make_shared<WriteLog>();
  log->failing = true;
  // Run with either option, as the error must come through unchanged whether the text is
  // translated or a pen is due first.
  for (TerminalWriter::Options o : {TerminalWriter::Options{.utf8 = true}, TerminalWriter::Options{.blackDefault = true}}) {
    TerminalWriter w(log, o);
    std::string_view text = "plain";
    auto r = w.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "connection lost");
  }
}

TEST(TerminalWriterTest, WriterForTheTerminal) {
  auto conn = std::make_shared<WriteLog>();
  const struct {
    bool cterm;
    Charset charset;
    // False means writerFor() returns the connection itself, with no writer in between.
    bool adapted;
    std::string want;  // for "\033[0m\260\030"
  } cases[] = {
      {true, Charset::cp437, false, "\033[0m\260\030"},
      {true, Charset::utf8, true, "\033[0m░↑"},
      {false, Charset::cp437, true, std::string(kPen) + "\033[0;37;40m\260^"},
      {false, Charset::utf8, true, std::string(kPen) + "\033[0;37;40m░↑"},
  };
  for (const auto& c : cases) {
    // The connection is shared by all rows, so the writes of the row before have to go.
    conn->writes.clear();
    TerminalInfo t;
    t.cterm = c.cterm;
    t.charset = c.charset;
    auto w = writerFor(conn, t);
    EXPECT_EQ(w == conn, !c.adapted) << c.cterm << static_cast<int>(c.charset);
    put(*w, "\033[0m\260\030");
    EXPECT_EQ(quote(conn->all()), quote(c.want)) << c.cterm << static_cast<int>(c.charset);
  }
}

#if !defined(_WIN32)
// Every glyph against the C library's own CP437 table.
TEST(Cp437GlyphTest, AgreesWithIconvForEveryHighByte) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // The counter is an int because a byte could never exceed 0xFF and the loop would not end.
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in[1] = {static_cast<char>(b)};
    char out[8] = {};
    char* ip = in;
    char* op = out;
    // iconv moves both pointers and lowers both counts, so they are set anew for each byte; what
    // is left in ol gives the length written.
    std::size_t il = 1, ol = sizeof out;
    ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1)) << b;
    EXPECT_EQ(quote(cp437Glyph(static_cast<std::uint8_t>(b))), quote(std::string_view(out, sizeof out - ol))) << b;
  }
  iconv_close(cd);
}
#endif

// Below 0x80 just the two arrows have a glyph; an empty result for the rest tells the caller that
// the byte is not translated.
TEST(Cp437GlyphTest, OnlyGlyphBytesHaveOne) {
  for (int b = 0; b < 0x80; ++b) EXPECT_EQ(cp437Glyph(static_cast<std::uint8_t>(b)).empty(), b != 0x18 && b != 0x19) << b;
  EXPECT_EQ(cp437Glyph(0x18), "↑");
  EXPECT_EQ(cp437Glyph(0x19), "↓");
}

}  // namespace
}  // namespace vidlark::term
