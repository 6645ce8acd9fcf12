/*
 * Feeds hand-written PPM byte strings to readPPM and readToken through an in-memory source that
 * limits the size of each read, so headers and pixels arrive in pieces. Each test wraps a
 * BytesReader in a BufferedReader and reads Frames or tokens from that. The table covers single
 * pictures and malformed or truncated input. The separate tests check what must hold between calls
 * on the same reader and frame, how memory grows, and where a token stops.
 */
#include "video/ppm_reader.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace vidlark::video {
namespace {

// A Reader over fixed bytes, delivering at most chunk bytes per read.
class BytesReader : public Reader {
 public:
  BytesReader(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    // The end is reported as an error, not as a count of 0. Twelve bytes with chunk 5 come out as
    // 5, 5 and 2, and the fourth call fails.
    if (pos_ == bytes_.size()) return fail(Error::endOfInput());
    // pos_ never passes bytes_.size(), so the subtraction cannot wrap around.
    std::size_t n = std::min({buf.size(), chunk_, bytes_.size() - pos_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

struct PpmCase {
  std::string name;
  std::string bytes;
  std::string error;  // empty: a 2x1 frame of pixels "abcdef" is expected
  // When this is true and error is empty, the row checks only the eof flag and leaves the message
  // open.
  bool eof = false;
};

std::ostream& operator<<(std::ostream& os, const PpmCase& c) { return os << c.name; }

class ReadPPMTest : public ::testing::TestWithParam<PpmCase> {};

TEST_P(ReadPPMTest, Table) {
  const PpmCase& c = GetParam();
  // Chunk 1 puts a read boundary between all bytes, and 1 << 20 exceeds every row, so there only
  // the caller's buffer and the remaining bytes limit a read.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{1 << 20}}) {
    BytesReader src(c.bytes, chunk);
    BufferedReader r(src, 4);
    Frame f;
    auto st = readPPM(r, f);
    if (c.error.empty() && !c.eof) {
      ASSERT_TRUE(st) << st.error().message;
      EXPECT_EQ(f.width, 2);
      EXPECT_EQ(f.height, 1);
      EXPECT_EQ(std::string(f.rgb.begin(), f.rgb.end()), "abcdef");
    } else {
      ASSERT_FALSE(st);
      // Checked in both directions: a row with bad dimensions must not be reported as end of
      // input.
      EXPECT_EQ(st.error().eof, c.eof) << st.error().message;
      if (!c.error.empty()) {
        EXPECT_EQ(st.error().message, c.error);
      }
    }
  }
}

// In hash_in_width the # sits inside a token, so it must not start a comment. The huge row would
// need 30 billion pixel bytes and has two; it must fail on its dimensions, not on the missing
// data.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadPPMTest,
    ::testing::Values(PpmCase{"plain", "P6\n2 1\n255\nabcdef", "", false},
                      PpmCase{"comments", "P6\n# made by ffmpeg\n2 # width\n1\n#x\n255\nabcdef", "", false},
                      PpmCase{"crlf_tabs", "  \r\nP6\t2\r1 255 abcdef", "", false},
                      PpmCase{"hash_in_width", "P6\n2#3 1\n255\nabcdef", "bad PPM dims", false},
                      PpmCase{"p3", "P3\n2 1\n255\n1 2 3", "bad PPM magic: \"P3\"", false},
                      PpmCase{"zero_width", "P6\n0 1\n255\n", "bad PPM dims", false},
                      PpmCase{"negative", "P6\n-2 1\n255\nabcdef", "bad PPM dims", false},
                      PpmCase{"letters", "P6\nx 1\n255\nabcdef", "bad PPM dims", false},
                      PpmCase{"huge", "P6\n100000 100000\n255\nab", "bad PPM dims", false},
                      PpmCase{"empty", "", "", true},
                      PpmCase{"missing_height", "P6\n2", "", true},
                      PpmCase{"cut_short", "P6\n2 1\n255\nabc", "", true},
                      PpmCase{"in_comment", "P6\n# no end", "", true}));

TEST(ReadPPMTest, BackToBackFramesReuseTheBuffer) {
  // The fourth 5-byte read returns "efP6\n", the end of one picture and the start of the next. The
  // surplus must stay in r for the second call.
  BytesReader src("P6 2 1 255 abcdefP6\n1 2\n255\nuvwxyz", 5);
  BufferedReader r(src, 1 << 20);
  Frame f;
  ASSERT_TRUE(readPPM(r, f));
  ASSERT_TRUE(readPPM(r, f));
  EXPECT_EQ(f.width, 1);
  EXPECT_EQ(f.height, 2);
  EXPECT_EQ(std::string(f.rgb.begin(), f.rgb.end()), "uvwxyz");
  auto end = readPPM(r, f);
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().eof);
}

// A header that claims the largest picture and then ends must not cost the
// whole picture's memory before its bytes arrive.
TEST(ReadPPMTest, CutOffHugeHeaderAllocatesOnlyWhatArrives) {
  // The header promises 16384 * 16384 * 3 = 805306368 bytes, and three arrive.
  BytesReader src("P6\n16384 16384\n255\nabc", 1 << 16);
  BufferedReader r(src, 4096);
  Frame f;
  auto st = readPPM(r, f);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().eof);
  EXPECT_EQ(st.error().message, "unexpected EOF");
  EXPECT_LE(f.rgb.capacity(), std::size_t{4} << 20);
}

// Pictures larger than one growth step, read in several steps, then a
// smaller one into the same buffer.
TEST(ReadPPMTest, LargePictureArrivesWhole) {
  const int w = 1000, h = 700;  // 2.1 MB of pixels
  std::string pixels(static_cast<std::size_t>(w) * h * 3, '\0');
  // The pattern repeats every 251 bytes, which divides neither 3000 nor 4096, so a piece of either
  // size that is lost or doubled shows up as a mismatch.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 7 % 251);
  BytesReader src("P6 1000 700 255\n" + pixels + "P6 1 1 255\nxyz", 3000);
  BufferedReader r(src, 4096);
  Frame f;
  ASSERT_TRUE(readPPM(r, f));
  EXPECT_EQ(f.width, w);
  EXPECT_EQ(f.height, h);
  EXPECT_TRUE(std::string(f.rgb.begin(), f.rgb.end()) == pixels);
  ASSERT_TRUE(readPPM(r, f));
  // The frame must shrink from 2100000 bytes to 3, with no pixels left over from the first
  // picture.
  EXPECT_EQ(std::string(f.rgb.begin(), f.rgb.end()), "xyz");
}

// Binary pixels follow the single white-space byte after the header, and a pixel may itself have
// the value of a space or newline, so skipping further would lose data.
TEST(ReadTokenTest, EndsAtOneWhiteSpaceByte) {
  BytesReader src("  P6\n\nrest", 64);
  BufferedReader r(src, 64);
  EXPECT_EQ(*readToken(r), "P6");
  EXPECT_EQ(*r.readByte(), '\n');  // only the first white-space byte was taken
}

}  // namespace
}  // namespace vidlark::video
