#include "base/ascii.h"

#include "base/text.h"
#include "base/utf8.h"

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

std::string titleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool joinable = false;  // a combining mark here would join a kept character
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode(text, i);
    i += d.len;
    if (d.cp == utf8::kInvalid) continue;
    if (d.cp == '\t' || d.cp == '\r' || d.cp == '\n') {
      out += ' ';
      joinable = false;
      continue;
    }
    if (utf8::isControlOrFormat(d.cp)) continue;
    if (utf8::isCombining(d.cp)) {
      if (joinable) utf8::append(out, d.cp);
      continue;
    }
    utf8::append(out, d.cp);
    joinable = d.cp != ' ';
  }
  return std::string(trimSpace(out));
}

}  // namespace vidlark
