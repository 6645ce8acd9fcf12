/*
 * Turns GitHub's release JSON into a GhRelease, finds an asset in it by name, and reads SHA-256
 * digests from the two forms in which a release may give them. parseRelease fills plain structs
 * and converts the JSON library's exceptions into error results. Both digest readers check their
 * input with isHexSha256 and return lower case, so a caller can compare the result with a computed
 * digest as plain strings.
 */
#include "release.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace vidlark::setup {
namespace {

using nlohmann::json;

// Missing and null keys leave the field as it is; a present key of another
// type is an error.
template <class T>
void readField(const json& obj, const char* key, T& field) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  // get throws when the value has another type; the catch in parseRelease turns that into an error
  // result.
  field = it->get<T>();
}

bool isHexSha256(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

Result<GhRelease> parseRelease(std::string_view text) {
  try {
    json j = json::parse(text);
    if (!j.is_object()) return fail(strf("cannot decode %s into a release object", j.type_name()));
    GhRelease r;
    readField(j, "tag_name", r.TagName);
    auto assets = j.find("assets");
    if (assets != j.end() && !assets->is_null()) {
      if (!assets->is_array()) return fail(strf("\"assets\" is %s, not an array", assets->type_name()));
      for (const auto& a : *assets) {
        if (!a.is_object()) return fail(strf("an asset is %s, not an object", a.type_name()));
        GhAsset asset;
        readField(a, "name", asset.Name);
        readField(a, "browser_download_url", asset.BrowserDownloadURL);
        readField(a, "size", asset.Size);
        readField(a, "digest", asset.Digest);
        r.Assets.push_back(std::move(asset));
      }
    }
    return r;
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

Result<GhAsset> findAsset(const GhRelease& release, std::string_view name) {
  for (const auto& a : release.Assets) {
    if (a.Name == name) return a;
  }
  return fail(strf("no asset named %s in release %s", quote(name).c_str(), release.TagName.c_str()));
}

Result<std::optional<std::string>> sha256FromDigest(std::string_view digest) {
  if (digest.empty()) return std::optional<std::string>();
  if (!startsWith(digest, "sha256:")) return fail(strf("unsupported digest %s", quote(digest).c_str()));
  // 7 is the length of "sha256:".
  std::string_view hex = digest.substr(7);
  if (!isHexSha256(hex)) return fail(strf("malformed digest %s", quote(digest).c_str()));
  return std::optional<std::string>(toLower(hex));
}

std::optional<std::string> sha256FromSumsList(std::string_view list, std::string_view name) {
  for (auto line : split(list, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // 66 is 64 digits, a space and at least one more character, which also keeps line[64] in
    // range. Lines of any other shape are skipped, not reported.
    if (line.size() < 66 || !isHexSha256(line.substr(0, 64)) || line[64] != ' ') continue;
    std::string_view file = line.substr(65);
    // Drops the second separator character: after "<hex>  a" or "<hex> *a", file is " a" or "*a"
    // and becomes "a". A name after a single space is taken as it stands.
    if (!file.empty() && (file[0] == ' ' || file[0] == '*')) file.remove_prefix(1);
    if (file == name) return toLower(line.substr(0, 64));
  }
  return std::nullopt;
}

}  // namespace vidlark::setup
