// Telling a pasted link or bare video ID apart from a search phrase.
#pragma once

#include <string_view>

namespace vidlark::source {

/// After trimming: true when the text begins with "http://" or "https://"
/// (case-sensitive), or is exactly 11 bytes without any of " \t/:?&\"'".
bool isURLLike(std::string_view text);

}  // namespace vidlark::source
