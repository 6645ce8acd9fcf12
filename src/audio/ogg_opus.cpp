/*
 * Zeroes the pre-skip in a buffer's first Ogg page and renews that page's checksum in place, with
 * a lookup table built at compile time. Every check comes before the first write, which is what
 * leaves a refused buffer untouched.
 */
#include "audio/ogg_opus.h"

#include <array>

namespace vidlark::audio {

namespace {

constexpr auto kCrcTable = [] {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
    t[i] = r;
  }
  return t;
}();

// An Ogg page: "OggS", version, flags, granule (8), serial (4), sequence (4),
// checksum (4) at 22, segment count at 26, the segment table, the body.
constexpr std::size_t kChecksumAt = 22;
constexpr std::size_t kSegmentsAt = 26;
constexpr std::size_t kHeader = 27;

}  // namespace

std::uint32_t oggChecksum(std::string_view data) {
  std::uint32_t crc = 0;
  for (char c : data) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ static_cast<std::uint8_t>(c)) & 0xff];
  return crc;
}

bool clearOpusPreSkip(std::string& bytes) {
  if (bytes.size() < kHeader || bytes.compare(0, 4, "OggS") != 0) return false;
  const std::size_t segments = static_cast<std::uint8_t>(bytes[kSegmentsAt]);
  if (bytes.size() < kHeader + segments) return false;
  // The segment table's bytes add up to the body's length. With a 19-byte OpusHead as the only
  // segment, head is 28, end is 47 and the pre-skip lies at 38 and 39.
  std::size_t body = 0;
  for (std::size_t i = 0; i < segments; ++i) body += static_cast<std::uint8_t>(bytes[kHeader + i]);
  const std::size_t head = kHeader + segments;
  const std::size_t end = head + body;
  // "OpusHead", version, channel count, pre-skip (16 bits, little-endian).
  if (bytes.size() < end || body < 19 || bytes.compare(head, 8, "OpusHead") != 0) return false;
  bytes[head + 10] = 0;
  bytes[head + 11] = 0;
  // The checksum is computed with its own field zeroed and covers this page only, so it must
  // follow the pre-skip change and stop at end.
  for (std::size_t i = 0; i < 4; ++i) bytes[kChecksumAt + i] = 0;
  const std::uint32_t crc = oggChecksum(std::string_view(bytes).substr(0, end));
  for (std::size_t i = 0; i < 4; ++i) bytes[kChecksumAt + i] = static_cast<char>(crc >> (8 * i) & 0xff);
  return true;
}

}  // namespace vidlark::audio
