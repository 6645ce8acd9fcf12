/*
 * Judges by form alone, without any lookup; the link prefixes are tried first because the 11-byte
 * rule forbids their ":" and "/".
 */
#include "source/link.h"

#include <algorithm>

#include "base/text.h"

namespace vidlark::source {

bool isURLLike(std::string_view text) {
  std::string_view t = trimSpace(text);
  if (startsWith(t, "http://") || startsWith(t, "https://")) return true;
  if (t.size() != 11 || t.find_first_of(" \t/:?&\"'") != std::string_view::npos) return false;
  return !std::all_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace vidlark::source
