// Where the installer looks for releases. Both values are fixed at build time
// (CMake cache variables); the API base alone may be swapped for a loopback
// address through the environment, which is how the tests reach the program.
#pragma once

#include <optional>
#include <string>

#ifndef VIDLARK_SETUP_RELEASE_API_BASE
#define VIDLARK_SETUP_RELEASE_API_BASE "https://api.github.com"
#endif
#ifndef VIDLARK_SETUP_WIN7_YTDLP_REPO
#define VIDLARK_SETUP_WIN7_YTDLP_REPO "nicolaasjan/yt-dlp"
#endif

namespace vidlark::setup {

/// Scheme and host of GitHub's REST API, without a trailing "/".
inline constexpr const char* releaseAPIBase = VIDLARK_SETUP_RELEASE_API_BASE;
/// owner/name of the repository whose releases carry "yt-dlp_x86_win7.exe".
inline constexpr const char* win7YtDlpRepo = VIDLARK_SETUP_WIN7_YTDLP_REPO;
/// Environment variable naming a loopback API base that replaces releaseAPIBase.
inline constexpr const char* kAPIBaseEnv = "VIDLARK_SETUP_API_BASE";

/// releaseAPIBase, or override when it is "http://127.0.0.1:<port>" (an
/// override naming any other place is ignored).
std::string effectiveAPIBase(const std::optional<std::string>& override);

}  // namespace vidlark::setup
