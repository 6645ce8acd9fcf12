#include "base/ascii.h"

#include "base/text.h"

namespace vidlark {

std::string asciiOnly(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c >= 32 && c <= 126) out += static_cast<char>(c);
      else if (c == '\t') out += ' ';
      ++i;
      continue;
    }
    // A valid multi-byte sequence is skipped whole; an invalid lead or
    // continuation byte is skipped alone. Either way nothing is kept.
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    std::size_t j = 1;
    while (j < static_cast<std::size_t>(len) && i + j < text.size() &&
           (static_cast<unsigned char>(text[i + j]) & 0xC0) == 0x80)
      ++j;
    i += (j == static_cast<std::size_t>(len)) ? j : 1;
  }
  return std::string(trimSpace(out));
}

}  // namespace vidlark
