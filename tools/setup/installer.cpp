/*
 * Installs programs from GitHub releases and gives a download its destination name only once its
 * SHA-256 matches the published one. Both program steps go through installAsset(), which chains
 * release record, asset lookup, expected digest and download. The first link that fails ends the
 * chain, so a program is not requested until there is a digest to check it against. Release
 * records and checksum lists are held in memory, programs are streamed to disk, and each kind has
 * its own limit in limits_. writeYtDlpConf() stands apart: it uses no network and does not check
 * that the QuickJS file it names exists.
 */
#include "installer.h"

#include <cstdint>

#include "base/text.h"
#include "files.h"
#include "platform/paths.h"
#include "sha256.h"

namespace vidlark::setup {
namespace {

// Serves as asset name, as installed file name and in the path written to yt-dlp.conf, so the
// configuration names the file that installQuickJS() creates.
constexpr const char* kQuickJSAsset = "qjs-windows-x86.exe";

void say(Writer& out, const std::string& s) { put(out, s); }

}  // namespace

Installer::Installer(HttpClient& http, Writer& out, ReleaseSources sources, VersionRunner runVersion,
                     DownloadLimits limits)
    : http_(http), out_(out), sources_(std::move(sources)), runVersion_(std::move(runVersion)), limits_(limits) {}

std::string Installer::latestReleaseURL(std::string_view repo) const {
  return sources_.apiBase + "/repos/" + std::string(repo) + "/releases/latest";
}

Result<GhRelease> Installer::fetchLatestRelease(const std::string& apiURL) {
  auto req = newRequest(apiURL);
  if (!req) return fail(req.error());
  auto resp = http_.send(*req);
  if (!resp) return fail(strf("reaching %s: %s", apiURL.c_str(), resp.error().message.c_str()));
  if ((*resp)->status() != 200) return fail(strf("%s returned HTTP %d", apiURL.c_str(), (*resp)->status()));
  auto body = readBody(**resp, limits_.releaseJson);
  if (!body) return fail(strf("parsing release JSON: %s", body.error().message.c_str()));
  auto rel = parseRelease(*body);
  if (!rel) return fail(strf("parsing release JSON: %s", rel.error().message.c_str()));
  return rel;
}

Result<std::string> Installer::fetchText(const std::string& url) {
  auto req = newRequest(url);
  if (!req) return fail(req.error());
  auto resp = http_.send(*req);
  if (!resp) return fail(strf("downloading %s: %s", url.c_str(), resp.error().message.c_str()));
  if ((*resp)->status() != 200) return fail(strf("%s returned HTTP %d", url.c_str(), (*resp)->status()));
  auto body = readBody(**resp, limits_.checksumList);
  if (!body) return fail(strf("downloading %s: %s", url.c_str(), body.error().message.c_str()));
  return body;
}

// Prefers the asset's own digest field and falls back to the release's checksum list. A malformed
// digest does not end the search: its error is returned only when the release has no list either,
// otherwise the list decides.
Result<std::string> Installer::publishedSha256(const GhRelease& release, const GhAsset& asset) {
  auto fromDigest = sha256FromDigest(asset.Digest);
  // Two tests for an optional inside a Result: the first is false for a malformed field, the
  // second for an empty one.
  if (fromDigest && *fromDigest) return **fromDigest;
  auto sums = findAsset(release, kChecksumAssetName);
  if (!sums) {
    if (!fromDigest) return fail(fromDigest.error());
    return fail(strf("release %s publishes no SHA-256 digest for %s (no \"digest\", no %s); "
                     "not installing unchecked code",
                     release.TagName.c_str(), quote(asset.Name).c_str(), kChecksumAssetName));
  }
  auto list = fetchText(sums->BrowserDownloadURL);
  if (!list) return fail(list.error());
  auto hex = sha256FromSumsList(*list, asset.Name);
  if (!hex) {
    return fail(strf("%s of release %s lists no SHA-256 for %s; not installing unchecked code", kChecksumAssetName,
                     release.TagName.c_str(), quote(asset.Name).c_str()));
  }
  return *hex;
}

Status Installer::downloadToFile(const std::string& url, const std::string& dest, const std::string& sha256) {
  auto req = newRequest(url);
  if (!req) return fail(req.error());
  auto resp = http_.send(*req);
  if (!resp) return fail(strf("downloading %s: %s", url.c_str(), resp.error().message.c_str()));
  if ((*resp)->status() != 200) return fail(strf("%s returned HTTP %d", url.c_str(), (*resp)->status()));

  // The partial file lies beside dest, so the last step is a rename within one directory and dest
  // keeps its old content until then.
  const std::string part = dest + ".part";
  auto file = createFile(part, 0666);
  if (!file) return fail(file.error());
  Sha256 hash;
  std::int64_t copied = 0;
  // Starts as success and stays so when the body ends normally. A broken transfer, the size limit
  // and a failed write each store their reason here, so closing and deleting the file is handled
  // in one place after the loop.
  Status copy;
  std::uint8_t buf[65536];
  for (;;) {
    auto n = (*resp)->read(buf);
    if (!n) {
      if (!n.error().eof) copy = fail(n.error());
      break;
    }
    // Tested before the write, so bytes past the limit never reach the disk. A download of exactly
    // the limit passes: by default 268435456 bytes are accepted and one more fails.
    if (copied + static_cast<std::int64_t>(*n) > limits_.program) {
      copy = fail(strf("the download is larger than %lld bytes", static_cast<long long>(limits_.program)));
      break;
    }
    std::string_view chunk(reinterpret_cast<const char*>(buf), *n);
    if (copy = file->write(chunk); !copy) break;
    hash.update(chunk);
    copied += static_cast<std::int64_t>(*n);
  }
  // Closed before the delete or rename below, which Windows refuses for a file opened without
  // delete sharing.
  file->close();
  if (!copy) {
    (void)removeFile(part);
    return fail(strf("writing %s: %s", part.c_str(), copy.error().message.c_str()));
  }
  say(out_, strf("   downloaded %lld bytes\n", static_cast<long long>(copied)));

  std::string got = hash.finishHex();
  // A plain string comparison, so sha256 must be in lower case, as publishedSha256() returns it.
  if (got != sha256) {
    (void)removeFile(part);
    return fail(strf("SHA-256 mismatch for %s: expected %s, got %s; the download was discarded", url.c_str(),
                     sha256.c_str(), got.c_str()));
  }
  say(out_, strf("   verified sha256:%s\n", got.c_str()));

  if (auto st = replaceFile(part, dest); !st) {
    (void)removeFile(part);
    return st;
  }
  return {};
}

Status Installer::installAsset(const std::string& repo, const std::string& assetName, const std::string& dest) {
  auto release = fetchLatestRelease(latestReleaseURL(repo));
  if (!release) return fail(release.error());
  auto asset = findAsset(*release, assetName);
  if (!asset) return fail(asset.error());
  auto sha = publishedSha256(*release, *asset);
  if (!sha) return fail(sha.error());
  return downloadToFile(asset->BrowserDownloadURL, dest, *sha);
}

Status Installer::installYtDlp(const std::string& dir, bool win7) {
  const std::string repo = win7 ? sources_.win7Repo : kNightlyRepo;
  const std::string assetName = win7 ? "yt-dlp_x86_win7.exe" : "yt-dlp_x86.exe";
  say(out_, strf("   source: %s (asset: %s)\n", latestReleaseURL(repo).c_str(), assetName.c_str()));
  const std::string dest = platform::joinPath(dir, "yt-dlp.exe");
  if (auto st = installAsset(repo, assetName, dest); !st) return st;
  // Downloads are created without execute permission; Windows has no such bit.
  (void)makeExecutable(dest);
  // Reached only after the SHA-256 check, so the program does not run before its bytes have
  // matched. It already has its final name by now, and a failure here is reported without undoing
  // the install.
  auto version = runVersion_(dest);
  if (!version) {
    return fail(strf("downloaded yt-dlp.exe won't run (%s) \xE2\x80\x94 left in place at %s for inspection",
                     version.error().message.c_str(), dest.c_str()));
  }
  say(out_, strf("   installed yt-dlp %s\n", std::string(trimSpace(*version)).c_str()));
  return {};
}

Status Installer::installQuickJS(const std::string& dir) {
  if (auto st = installAsset(kQuickJSRepo, kQuickJSAsset, platform::joinPath(dir, kQuickJSAsset)); !st) return st;
  say(out_, strf("   installed %s\n", kQuickJSAsset));
  return {};
}

Status writeYtDlpConf(Writer& out, const std::string& dir, bool win7) {
  const std::string path = platform::joinPath(dir, "yt-dlp.conf");
  // An existing file may hold the user's own edits, so a repeated run keeps it and still counts as
  // a success.
  if (fileExists(path)) {
    say(out, strf("   %s already exists, leaving it alone\n", path.c_str()));
    say(out, "   (if audio/video fail after this setup, compare it with the README's\n");
    say(out, "   \"Finishing vidlark-setup by hand\", which gives a fresh one's lines)\n");
    return {};
  }
  std::vector<std::string> lines{strf("--js-runtimes \"quickjs:%s\"", platform::joinPath(dir, kQuickJSAsset).c_str())};
  if (win7) lines.push_back("--extractor-args \"youtube:player_client=android,web\"");
  std::string content;
  for (const auto& l : lines) content += l + "\r\n";
  auto file = createFile(path, 0644);
  if (!file) return fail(file.error());
  if (auto st = file->write(content); !st) return st;
  file->close();
  say(out, strf("   wrote %s:\n", path.c_str()));
  for (const auto& l : lines) say(out, strf("     %s\n", l.c_str()));
  return {};
}

}  // namespace vidlark::setup
