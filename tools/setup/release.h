// GitHub's release record as far as the installer reads it, the asset lookup,
// and the published SHA-256 digests of an asset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vidlark::setup {

struct GhAsset {
  std::string Name;                ///< "name"
  std::string BrowserDownloadURL;  ///< "browser_download_url"
  std::int64_t Size = 0;           ///< "size"; read, never compared with a download
  std::string Digest;              ///< "digest", "sha256:<hex>"; empty when absent
};

struct GhRelease {
  std::string TagName;          ///< "tag_name"
  std::vector<GhAsset> Assets;  ///< "assets"
};

/// The asset that lists SHA-256 digests of a release's other assets.
inline constexpr const char* kChecksumAssetName = "SHA2-256SUMS";

/// Decodes a release from JSON. Unknown keys are ignored, missing or null ones
/// stay empty; a wrong type or malformed JSON is an error (the decoder's text).
Result<GhRelease> parseRelease(std::string_view json);

/// First asset named exactly name (case-sensitive); else
/// "no asset named \"<name>\" in release <tag>".
Result<GhAsset> findAsset(const GhRelease& release, std::string_view name);

/// The lower-case hex SHA-256 in a "sha256:<hex>" digest field; nullopt for an
/// empty field. Any other algorithm or a malformed value is an error.
Result<std::optional<std::string>> sha256FromDigest(std::string_view digest);

/// The digest that a "<hex>  <name>" checksum list (sha256sum's format, with
/// "*" before binary names) gives for name, in lower case; nullopt when the
/// list has no line for it.
std::optional<std::string> sha256FromSumsList(std::string_view list, std::string_view name);

}  // namespace vidlark::setup
