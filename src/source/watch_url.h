// The video service's watch-page address, to which a bare video ID is appended.
#pragma once

#include <string>
#include <string_view>

namespace vidlark::source {

/// Scheme https, the service's watch host, path /watch and query key v with
/// its equals sign: "https://www.youtube.com/watch?v=".
inline constexpr std::string_view watchURLPrefix = "https://www.youtube.com/watch?v=";

/// watchURLPrefix followed by id, whatever id holds (search hits).
std::string watchURL(std::string_view id);

/// Text of exactly 11 bytes that does not begin with "http" is taken as a
/// video ID and returned as its watch URL; any other text is returned
/// unchanged. No other check is made: the 11 bytes may hold anything.
std::string expandVideoID(std::string_view text);

}  // namespace vidlark::source
