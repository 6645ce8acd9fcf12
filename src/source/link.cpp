#include "source/link.h"

#include "base/text.h"

namespace vidlark::source {

bool isURLLike(std::string_view text) {
  std::string_view t = trimSpace(text);
  if (startsWith(t, "http://") || startsWith(t, "https://")) return true;
  return t.size() == 11 && t.find_first_of(" \t/:?&\"'") == std::string_view::npos;
}

}  // namespace vidlark::source
