// Telling a pasted link or bare video ID apart from a search phrase, and
// keeping a caller's link away from the BBS machine's own networks.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/resolve.h"

namespace vidlark::source {

/// After trimming: true when the text begins with "http://" or "https://"
/// (case-sensitive), or is exactly 11 bytes without any of " \t/:?&\"'" that
/// are not all lower-case letters. An ID of 11 lower-case letters is possible
/// but rare (about one in 20,000), while a word of 11 ("photography",
/// "programming") is a search a caller means; with a digit, an upper-case
/// letter, "-" or "_" among them the token stays an ID.
bool isURLLike(std::string_view text);

/// Host lookup seam: every address a name resolves to, or the resolver's error.
using HostResolver = std::function<Result<std::vector<platform::IpAddress>>(const std::string& host)>;

/// Why the http or https link url may not be fetched for a caller, for the
/// log; nullopt when its host is public: a name (resolved with resolve) whose
/// every address is public, or a public address literal. Refused as well: a
/// link that is no plain http(s) URL with a host (user info, a backslash,
/// blanks or control bytes, an empty or malformed host or port), a host
/// ending in a number that is no IPv4 address, "localhost" and names under
/// it, and a name that does not resolve.
std::optional<std::string> privateLinkReason(std::string_view url, const HostResolver& resolve);

/// The system's resolver (platform::resolveHost), given up on after timeout
/// (the lookup itself then ends in the background).
HostResolver systemResolver(std::chrono::milliseconds timeout);

/// The notice a caller gets for a refused link: it says nothing of what is
/// behind the address.
inline constexpr std::string_view kPrivateLinkNotice = "only links to public internet addresses can be played";

/// The check the prompt makes on a typed line before anything is fetched:
/// kPrivateLinkNotice for a typed http(s) link refused by privateLinkReason
/// (the reason logged), nullopt for one allowed, for a bare video ID (played
/// from the video service) and for any text when VIDLARK_ALLOW_PRIVATE_LINKS
/// is exactly "1". Names are resolved with a 5-second limit.
std::optional<std::string> refusePastedLink(std::string_view typed);

}  // namespace vidlark::source
