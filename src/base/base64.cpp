/*
 * Encodes bytes as Base64 at the end of a string that is grown once up front, three bytes to four
 * characters.
 */
#include "base/base64.h"

namespace vidlark {

void appendBase64(std::span<const std::uint8_t> data, std::string& out) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t start = out.size();
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.resize(start + (data.size() + 2) / 3 * 4);
  char* o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    *o++ = table[v >> 18];
    *o++ = table[(v >> 12) & 63];
    *o++ = table[(v >> 6) & 63];
    *o++ = table[v & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: a single leftover 0x4D gives "TQ==".
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    *o++ = table[v >> 18];
    *o++ = table[(v >> 12) & 63];
    *o++ = rest == 2 ? table[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

}  // namespace vidlark
