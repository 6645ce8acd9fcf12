// The installer's steps on Linux: yt-dlp's standalone build for the processor
// as "yt-dlp", QuickJS beside it, and a yt-dlp.conf there. yt-dlp reads the
// yt-dlp.conf in its own directory (its "portable" configuration).
#include "base/text.h"
#include "files.h"
#include "host.h"
#include "installer.h"
#include "platform/paths.h"

namespace vidlark::setup {

// Each of the three Linux steps asks this one table, so the download and yt-dlp.conf agree on the
// QuickJS name. For armv7l, quickjs is empty: yt-dlp_linux_armv7l is installed,
// installQuickJSLinux() fails, and writeYtDlpConfLinux() fails unless a yt-dlp.conf is already
// there.
LinuxBuilds linuxBuildsFor(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return {"yt-dlp_linux", "qjs-linux-x86_64"};
  if (machine == "aarch64" || machine == "arm64") return {"yt-dlp_linux_aarch64", "qjs-linux-aarch64"};
  if (machine == "armv7l") return {"yt-dlp_linux_armv7l", ""};
  return {"yt-dlp", ""};
}

Result<std::string> linuxInstallDir(const std::optional<std::string>& given) {
  std::string dir;
  if (given) {
    if (given->empty() || given->front() != '/') {
      return fail(strf("%s is not an absolute path", quote(*given).c_str()));
    }
    // Trailing slashes are dropped but the first character stays: "/opt/bin//" becomes "/opt/bin",
    // while "/" remains "/".
    dir = *given;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  } else {
    auto home = platform::homeDir();
    if (!home) return fail(home.error());
    dir = platform::joinPath(*home, platform::joinPath(".local", "bin"));
  }
  if (auto st = makeDirs(dir); !st) return fail(st.error());
  return dir;
}

Status Installer::installYtDlpLinux(const std::string& dir, std::string_view machine) {
  const std::string assetName = linuxBuildsFor(machine).ytdlp;
  put(out_, strf("   source: %s (asset: %s)\n", latestReleaseURL(kNightlyRepo).c_str(), assetName.c_str()));
  const std::string dest = platform::joinPath(dir, "yt-dlp");
  // The new build is tried under this name, so the present yt-dlp stays in place until its
  // successor has run. The bytes arrive in "yt-dlp.new.part", become "yt-dlp.new" after the
  // SHA-256 check and "yt-dlp" only after the version check.
  const std::string fresh = dest + ".new";
  if (auto st = installAsset(kNightlyRepo, assetName, fresh); !st) return st;
  // Must precede the version check. The download is created with mode 0666 less the umask, so
  // under umask 022 it is 0644 and cannot be started; this makes it 0755.
  if (auto st = makeExecutable(fresh); !st) {
    (void)removeFile(fresh);
    return st;
  }
  auto version = runVersion_(fresh);
  if (!version) {
    (void)removeFile(fresh);
    return fail(strf("downloaded yt-dlp won't run (%s) \xE2\x80\x94 discarded, %s is unchanged",
                     version.error().message.c_str(), dest.c_str()));
  }
  if (auto st = replaceFile(fresh, dest); !st) {
    (void)removeFile(fresh);
    return st;
  }
  put(out_, strf("   installed yt-dlp %s\n", std::string(trimSpace(*version)).c_str()));
  return {};
}

Status Installer::installQuickJSLinux(const std::string& dir, std::string_view machine) {
  const std::string assetName = linuxBuildsFor(machine).quickjs;
  // Caught before any request is made, so the message can name the machine instead of a failed
  // asset lookup.
  if (assetName.empty()) {
    return fail(strf("%s publishes no QuickJS build for %s; install a JavaScript runtime for yt-dlp yourself",
                     kQuickJSRepo, std::string(machine).c_str()));
  }
  const std::string dest = platform::joinPath(dir, assetName);
  if (auto st = installAsset(kQuickJSRepo, assetName, dest); !st) return st;
  if (auto st = makeExecutable(dest); !st) return st;
  put(out_, strf("   installed %s\n", assetName.c_str()));
  return {};
}

Status writeYtDlpConfLinux(Writer& out, const std::string& dir, std::string_view machine) {
  const std::string path = platform::joinPath(dir, "yt-dlp.conf");
  if (fileExists(path)) {
    put(out, strf("   %s already exists, leaving it alone\n", path.c_str()));
    put(out, "   (if audio/video fail after this setup, compare it with the README's\n");
    put(out, "   \"Finishing vidlark-setup by hand\", which gives a fresh one's lines)\n");
    return {};
  }
  // Looked up only after the test for an existing file, so a machine without a QuickJS build still
  // passes this step when the user has supplied a yt-dlp.conf.
  const std::string quickjs = linuxBuildsFor(machine).quickjs;
  if (quickjs.empty()) return fail(strf("no QuickJS build for %s to name; %s not written", std::string(machine).c_str(), path.c_str()));
  // The inner quotes keep the value in one piece when dir contains spaces, since yt-dlp splits
  // configuration lines as a shell does.
  const std::string line = strf("--js-runtimes \"quickjs:%s\"", platform::joinPath(dir, quickjs).c_str());
  auto file = createFile(path, 0644);
  if (!file) return fail(file.error());
  if (auto st = file->write(line + "\n"); !st) return st;
  file->close();
  put(out, strf("   wrote %s:\n", path.c_str()));
  put(out, strf("     %s\n", line.c_str()));
  return {};
}

}  // namespace vidlark::setup
