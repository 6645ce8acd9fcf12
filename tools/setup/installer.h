// The installer's steps: the latest GitHub release of a repository, one of its
// assets downloaded through a ".part" file and checked against its published
// SHA-256 before it replaces anything, the yt-dlp start check, and yt-dlp.conf.
// Each step writes its progress lines (three spaces of indentation) to out and
// returns one error for the driver to print.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "http_client.h"
#include "release.h"

namespace vidlark::setup {

/// Where yt-dlp's current builds are published (for Windows 8 and newer, and Linux).
inline constexpr const char* kNightlyRepo = "yt-dlp/yt-dlp-nightly-builds";
/// Where the QuickJS builds are published.
inline constexpr const char* kQuickJSRepo = "quickjs-ng/quickjs";

/// The release assets for one Linux processor; an empty quickjs: none is published.
struct LinuxBuilds {
  std::string ytdlp;    ///< in kNightlyRepo's releases
  std::string quickjs;  ///< in kQuickJSRepo's releases
};

/// The builds for uname's machine name: x86_64 (amd64), aarch64 (arm64) and
/// armv7l have yt-dlp's own standalone builds; any other machine gets the
/// "yt-dlp" zip program, which needs python3. QuickJS: x86_64 and aarch64.
LinuxBuilds linuxBuildsFor(std::string_view machine);

/// The Linux install directory, created with its parents when missing: given
/// (which must be an absolute path), else "$HOME/.local/bin", the first place
/// the door looks for yt-dlp.
Result<std::string> linuxInstallDir(const std::optional<std::string>& given);

struct ReleaseSources {
  std::string apiBase;   ///< scheme and host of the REST API, no trailing "/"
  std::string win7Repo;  ///< owner/name publishing "yt-dlp_x86_win7.exe"
};

/// How much of each download the installer takes. A release record is some
/// tens of KiB and a checksum list a few hundred bytes; they are held in
/// memory. The programs (yt-dlp's largest build is tens of MiB) go to a file.
struct DownloadLimits {
  std::size_t releaseJson = std::size_t{4} << 20;
  std::size_t checksumList = std::size_t{1} << 20;
  std::int64_t program = std::int64_t{256} << 20;
};

/// Runs a program with "--version" and returns its standard output; fails when
/// it cannot start or exits non-zero.
using VersionRunner = std::function<Result<std::string>(const std::string& program)>;

class Installer {
 public:
  /// Borrows http and out for its whole life.
  Installer(HttpClient& http, Writer& out, ReleaseSources sources, VersionRunner runVersion,
            DownloadLimits limits = {});

  /// apiBase + "/repos/" + repo + "/releases/latest".
  std::string latestReleaseURL(std::string_view repo) const;

  /// Errors: the request's own, "reaching <url>: <why>", "<url> returned HTTP <n>",
  /// "parsing release JSON: <why>" (a body above the limit among them).
  Result<GhRelease> fetchLatestRelease(const std::string& apiURL);

  /// The lower-case hex SHA-256 that release publishes for asset: its "digest",
  /// else its line in the release's SHA2-256SUMS. Fails when there is neither.
  Result<std::string> publishedSha256(const GhRelease& release, const GhAsset& asset);

  /// Downloads url into dest + ".part", prints the byte count, checks the bytes
  /// against sha256 (lower-case hex) and only then renames over dest. On every
  /// failure the ".part" file is gone and an existing dest is untouched. A
  /// download that goes on past the program limit fails as soon as it does.
  Status downloadToFile(const std::string& url, const std::string& dest, const std::string& sha256);

  /// The "yt-dlp" step: yt-dlp.exe into dir, checked with "--version".
  Status installYtDlp(const std::string& dir, bool win7);
  /// The "QuickJS (JS runtime)" step: qjs-windows-x86.exe into dir, never run.
  Status installQuickJS(const std::string& dir);

  /// The Linux "yt-dlp" step: the build for machine, downloaded and verified
  /// as "yt-dlp.new", made executable and run with "--version"; only a build
  /// that runs replaces dir's "yt-dlp". A build that does not run is deleted.
  Status installYtDlpLinux(const std::string& dir, std::string_view machine);
  /// The Linux "QuickJS (JS runtime)" step: the build for machine into dir
  /// under its release name, made executable, never run. Fails when there is
  /// no build for machine.
  Status installQuickJSLinux(const std::string& dir, std::string_view machine);

 private:
  Status installAsset(const std::string& repo, const std::string& assetName, const std::string& dest);
  Result<std::string> fetchText(const std::string& url);

  HttpClient& http_;
  Writer& out_;
  ReleaseSources sources_;
  VersionRunner runVersion_;
  DownloadLimits limits_;
};

/// The "yt-dlp.conf" step: writes dir's yt-dlp.conf (CR LF lines) naming the
/// QuickJS path, plus the Windows 7 extractor arguments when win7; leaves an
/// existing file alone. A write error is returned unchanged.
Status writeYtDlpConf(Writer& out, const std::string& dir, bool win7);

/// The Linux "yt-dlp.conf" step: dir's yt-dlp.conf (LF lines) naming the
/// QuickJS build for machine in dir; leaves an existing file alone. Fails
/// without writing when machine has no QuickJS build.
Status writeYtDlpConfLinux(Writer& out, const std::string& dir, std::string_view machine);

}  // namespace vidlark::setup
