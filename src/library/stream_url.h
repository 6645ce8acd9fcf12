// Whether a stream URL may be handed to yt-dlp, which receives it as one
// command-line argument.
#pragma once

#include <string_view>

namespace vidlark::library {

/// False for a URL that yt-dlp would read as one of its options: one that
/// begins with "-". Check the URL after any video-ID expansion.
inline bool urlSafeForYtdlp(std::string_view url) { return !url.starts_with('-'); }

/// What the caller is told when such a URL is refused.
inline constexpr std::string_view refusedURLText = "refused: a link may not begin with \"-\"";

}  // namespace vidlark::library
