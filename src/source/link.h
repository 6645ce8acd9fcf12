// Telling a pasted link or bare video ID apart from a search phrase.
#pragma once

#include <string_view>

namespace vidlark::source {

/// After trimming: true when the text begins with "http://" or "https://"
/// (case-sensitive), or is exactly 11 bytes without any of " \t/:?&\"'" that
/// are not all lower-case letters. An ID of 11 lower-case letters is possible
/// but rare (about one in 20,000), while a word of 11 ("photography",
/// "programming") is a search a caller means; with a digit, an upper-case
/// letter, "-" or "_" among them the token stays an ID.
bool isURLLike(std::string_view text);

}  // namespace vidlark::source
