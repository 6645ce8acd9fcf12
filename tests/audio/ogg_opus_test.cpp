#include "audio/ogg_opus.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "audio_test_tools.h"

namespace vidlark::audio {
namespace {

using namespace testtools;

// RFC 3533's page checksum, bit by bit.
std::uint32_t bitwiseChecksum(std::string_view data) {
  std::uint32_t c = 0;
  for (char ch : data) {
    c ^= static_cast<std::uint32_t>(static_cast<std::uint8_t>(ch)) << 24;
    for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
  }
  return c;
}

TEST(OggOpusTest, ChecksumTable) {
  EXPECT_EQ(oggChecksum(""), 0u);
  for (std::string s : {std::string("OggS"), std::string("\0\xff\x80 abc", 7), std::string(300, '\x5a')})
    EXPECT_EQ(oggChecksum(s), bitwiseChecksum(s)) << quote(s);
}

TEST(OggOpusTest, RefusesWhatIsNoOpusHeadPage) {
  const std::vector<std::string> cases = {"", "OggS", std::string(40, 'x'),
                                          std::string("OggS\0\2", 6) + std::string(21, '\0')};
  for (std::string c : cases) {
    const std::string before = c;
    EXPECT_FALSE(clearOpusPreSkip(c)) << quote(before);
    EXPECT_EQ(c, before);
  }
}

// ffmpeg cuts nine seconds of Opus into 1.5 s pieces as the streamer has it do.
// Each later piece, mended, decodes to its whole 1.5 s, and ffmpeg's Ogg
// reader (which checks page checksums) takes it; as cut, each loses 6.5 ms.
TEST(OggOpusTest, MendedPiecesKeepTheirWholeSound) {
  testing::TempDir dir;
  mustRun({realTool("ffmpeg"), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=48000:duration=9", "-ar", "48000", "-ac", "2", "-c:a", "libopus", "-b:a",
           "64k", "-f", "segment", "-segment_format", "ogg", "-segment_time", "1.500", "-reset_timestamps", "1",
           dir.file("p%05d.ogg")});
  auto samples = [&](const std::string& path) {
    // Decoded mono 16-bit at 48 kHz: two bytes a sample.
    auto pcm = mustRun({realTool("ffmpeg"), "-hide_banner", "-loglevel", "error", "-err_detect", "crccheck", "-i", path,
                        "-ac", "1", "-ar", "48000", "-f", "s16le", "pipe:1"});
    return pcm.size() / 2;
  };
  for (int i = 1; i <= 4; ++i) {
    const std::string path = dir.file(strf("p%05d.ogg", i));
    std::string bytes = platform::readFile(path).value();
    EXPECT_EQ(samples(path), 72000u - 312u) << "piece " << i << " as cut";
    ASSERT_TRUE(clearOpusPreSkip(bytes)) << "piece " << i;
    const std::string mended = dir.file(strf("m%05d.ogg", i));
    std::ofstream(mended, std::ios::binary) << bytes;
    EXPECT_EQ(samples(mended), 72000u) << "piece " << i << " mended";
    // Only the pre-skip and the checksum changed.
    std::string original = platform::readFile(path).value();
    std::size_t differ = 0;
    for (std::size_t k = 0; k < bytes.size(); ++k) differ += bytes[k] != original[k];
    EXPECT_LE(differ, 6u);
    EXPECT_EQ(bytes.size(), original.size());
  }
}

}  // namespace
}  // namespace vidlark::audio
