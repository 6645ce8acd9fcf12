// The Linux steps against the loopback fixture server: the build for the
// processor, made executable, run before it replaces an older yt-dlp; QuickJS
// beside it; a yt-dlp.conf with LF lines; the install directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "capture_writer.h"
#include "files.h"
#include "fixture_server.h"
#include "installer.h"

namespace vidlark::setup {
namespace {

using nlohmann::json;
using testing::bytesRoute;
using testing::Capture;
using testing::digestOf;
using testing::FixtureServer;
using testing::releaseJson;
using testing::slurp;
using testing::TempDir;

const std::string kNightlyAPI = "/repos/yt-dlp/yt-dlp-nightly-builds/releases/latest";
const std::string kQuickJSAPI = "/repos/quickjs-ng/quickjs/releases/latest";
const std::string kYtDlp = "#!/bin/sh\n[ \"$1\" = --version ] && echo 2025.06.30\n";
const std::string kBroken = "#!/bin/sh\necho 'cannot run here' >&2\nexit 3\n";
// The literal is split because a hex escape takes in every hex digit that follows: joined up, the
// E of ELF would become part of the escape.
const std::string kQuickJS = "\x7f" "ELF stand-in for qjs, never run";
// Gives the Windows assets a digest. Their downloads have no route, so a step that picked one of
// them would fail.
const std::string kWindows = "MZ the Windows build";

// Every Linux build of both projects, each serving bytes, the way GitHub
// lists them beside the Windows builds.
json linuxRoutes(const std::string& ytdlp = kYtDlp) {
  // The parameter sets the body of each Linux yt-dlp build and its digest together, so a release
  // made with other content still passes verification.
  json r;
  std::vector<testing::AssetRow> ytAssets{{"yt-dlp_x86.exe", "/dl/yt-dlp_x86.exe", digestOf(kWindows)}};
  // All four builds share the same bytes, so the installed file can't show which one was chosen;
  // tests have to look at the requested path or the printed asset name.
  for (const char* name : {"yt-dlp", "yt-dlp_linux", "yt-dlp_linux_aarch64", "yt-dlp_linux_armv7l"}) {
    ytAssets.push_back({name, std::string("/dl/") + name, digestOf(ytdlp)});
    r[std::string("/dl/") + name] = bytesRoute(ytdlp);
  }
  r[kNightlyAPI] = {{"template", true}, {"body", releaseJson("2025.06.30.1", ytAssets)}};
  std::vector<testing::AssetRow> qjsAssets{{"qjs-windows-x86.exe", "/dl/qjs-windows-x86.exe", digestOf(kWindows)}};
  // There is no armv7l build here, although yt-dlp has one above. The test for a processor without
  // QuickJS rests on this difference.
  for (const char* name : {"qjs-linux-x86_64", "qjs-linux-aarch64"}) {
    qjsAssets.push_back({name, std::string("/dl/") + name, digestOf(kQuickJS)});
    r[std::string("/dl/") + name] = bytesRoute(kQuickJS);
  }
  r[kQuickJSAPI] = {{"template", true}, {"body", releaseJson("v0.10.1", qjsAssets)}};
  return r;
}

// Asks for the execute bit of owner, group and others at once: mode 0755 passes, while 0744 leaves
// 0100 after the mask and fails. A missing file gives false.
bool executableByAll(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) == 0111;
}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets up the Linux steps: a directory and captured output from the beginning, and the server,
// client and installer once start() is called. As on Windows, the start check really runs the
// downloaded script.
class LinuxStepsTest : public ::testing::Test {
 protected:
  // The server is made first because the installer needs its base URL. The Windows 7 repository is
  // a name without a route, since the Linux steps don't look there.
  void start(const json& routes) {
    server = std::make_unique<FixtureServer>(routes);
    http = setupHTTPClient();
    installer = std::make_unique<Installer>(*http, out, ReleaseSources{server->base(), "unused/win7"},
                                            [](const std::string& p) { return runForOutput(p, {"--version"}); });
  }
  // Valid only after start(), as it reads the server's address.
  std::string api(const std::string& path) const { return server->base() + path; }

  TempDir dir;
  Capture out;
  std::unique_ptr<FixtureServer> server;
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<Installer> installer;
};

// A processor name as the steps receive it, with the asset each project must supply for it.
struct MachineRow {
  const char* machine;
  const char* ytdlpAsset;
  const char* quickjsAsset;
};

class LinuxMachineTest : public LinuxStepsTest, public ::testing::WithParamInterface<MachineRow> {};

// Runs all three steps over an older yt-dlp and compares the complete output, the file contents,
// the modes and the directory listing. The processor name is passed in, so both rows run on
// whatever machine the tests use.
TEST_P(LinuxMachineTest, InstallsTheProcessorsBuildsExecutableWithTheirConfiguration) {
  const MachineRow& row = GetParam();
  start(linuxRoutes());
  dir.write("yt-dlp", "old build");
  ASSERT_TRUE(installer->installYtDlpLinux(dir.path(), row.machine)) << out.text;
  ASSERT_TRUE(installer->installQuickJSLinux(dir.path(), row.machine)) << out.text;
  ASSERT_TRUE(writeYtDlpConfLinux(out, dir.path(), row.machine)) << out.text;

  const std::string qjs = dir.file(row.quickjsAsset);
  // This line is printed after an indent and written to the file with a plain LF, where the
  // Windows configuration has CRLF.
  const std::string conf = strf("--js-runtimes \"quickjs:%s\"", qjs.c_str());
  EXPECT_EQ(out.text, strf("   source: %s (asset: %s)\n", api(kNightlyAPI).c_str(), row.ytdlpAsset) +
                          strf("   downloaded %zu bytes\n   verified sha256:%s\n", kYtDlp.size(),
                               sha256Hex(kYtDlp).c_str()) +
                          "   installed yt-dlp 2025.06.30\n" +
                          strf("   downloaded %zu bytes\n   verified sha256:%s\n", kQuickJS.size(),
                               sha256Hex(kQuickJS).c_str()) +
                          strf("   installed %s\n", row.quickjsAsset) +
                          strf("   wrote %s:\n     %s\n", dir.file("yt-dlp.conf").c_str(), conf.c_str()));
  EXPECT_EQ(slurp(dir.file("yt-dlp")), kYtDlp);
  EXPECT_EQ(slurp(qjs), kQuickJS);
  EXPECT_TRUE(executableByAll(dir.file("yt-dlp")));
  EXPECT_TRUE(executableByAll(qjs));
  EXPECT_EQ(slurp(dir.file("yt-dlp.conf")), conf + "\n");
  // The listing is sorted, so the expected names must be in that order too. A leftover ".new" or
  // ".part" file would show up here.
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{row.quickjsAsset, "yt-dlp", "yt-dlp.conf"}));
  EXPECT_TRUE(server->requested("/dl/" + std::string(row.ytdlpAsset)));
  for (const auto& r : server->requests()) EXPECT_TRUE(r.ends_with("\tvidlark-setup")) << r;
}

INSTANTIATE_TEST_SUITE_P(Machines, LinuxMachineTest,
                         ::testing::Values(MachineRow{"x86_64", "yt-dlp_linux", "qjs-linux-x86_64"},
                                           MachineRow{"aarch64", "yt-dlp_linux_aarch64", "qjs-linux-aarch64"}),
                         [](const auto& info) { return std::string(info.param.machine); });

// A missing QuickJS build must not hold back yt-dlp, which installs normally. The QuickJS and
// configuration steps then each fail with their own message.
TEST_F(LinuxStepsTest, ProcessorWithoutAQuickJSBuildGetsYtDlpAndTwoClearFailures) {
  start(linuxRoutes());
  ASSERT_TRUE(installer->installYtDlpLinux(dir.path(), "armv7l")) << out.text;
  EXPECT_TRUE(server->requested("/dl/yt-dlp_linux_armv7l"));
  auto qjs = installer->installQuickJSLinux(dir.path(), "armv7l");
  ASSERT_FALSE(qjs);
  EXPECT_EQ(qjs.error().message,
            "quickjs-ng/quickjs publishes no QuickJS build for armv7l; install a JavaScript runtime for yt-dlp yourself");
  // The configuration exists to name a QuickJS program, so with none for this processor the step
  // refuses and leaves no file.
  auto conf = writeYtDlpConfLinux(out, dir.path(), "armv7l");
  ASSERT_FALSE(conf);
  EXPECT_EQ(conf.error().message, "no QuickJS build for armv7l to name; " + dir.file("yt-dlp.conf") + " not written");
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"yt-dlp"}));
  // The refusal comes from the processor name alone, before the release is looked up.
  EXPECT_FALSE(server->requested(kQuickJSAPI));
}

// One way for the Linux yt-dlp step to fail; the older yt-dlp must stay.
struct LinuxFailureRow {
  const char* name;
  std::function<void(json&)> change;
  std::string errorPrefix;  ///< with {base} and {dir}
};

// Lets GoogleTest show a failing row by its name.
std::ostream& operator<<(std::ostream& os, const LinuxFailureRow& r) { return os << r.name; }

class LinuxYtDlpFailureTest : public LinuxStepsTest, public ::testing::WithParamInterface<LinuxFailureRow> {};

// The new build is downloaded and tried under another name before it takes the place of yt-dlp.
// Whatever goes wrong, the older file must keep its content and its execute bits, and the
// directory must hold nothing else.
TEST_P(LinuxYtDlpFailureTest, KeepsTheOlderYtDlpAndLeavesNothingBehind) {
  json routes = linuxRoutes();
  GetParam().change(routes);
  start(routes);
  // The mode is set explicitly after writing, so that the later check for execute bits tests the
  // step and not how the file was created.
  dir.write("yt-dlp", "old build");
  ::chmod(dir.file("yt-dlp").c_str(), 0755);
  auto st = installer->installYtDlpLinux(dir.path(), "x86_64");
  ASSERT_FALSE(st) << out.text;
  std::string want = testing::fill(GetParam().errorPrefix, {{"base", server->base()}, {"dir", dir.path()}});
  EXPECT_TRUE(st.error().message.starts_with(want)) << st.error().message << "\nwanted: " << want;
  EXPECT_EQ(slurp(dir.file("yt-dlp")), "old build");
  EXPECT_TRUE(executableByAll(dir.file("yt-dlp")));
  // Covers both temporary names at once, the ".new" file and its ".part".
  EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"yt-dlp"}));
  EXPECT_EQ(out.text.find("installed"), std::string::npos) << out.text;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LinuxYtDlpFailureTest,
    ::testing::Values(
        LinuxFailureRow{"BuildWontRun",
                        [](json& r) {
                          // Release and download are both taken from the broken set. With the
                          // download alone the digest would not match, and the step would end
                          // before the start check this row is about.
                          json broken = linuxRoutes(kBroken);
                          r[kNightlyAPI] = broken[kNightlyAPI];
                          r["/dl/yt-dlp_linux"] = broken["/dl/yt-dlp_linux"];
                        },
                        "downloaded yt-dlp won't run (exit status 3) \xE2\x80\x94 discarded, {dir}/yt-dlp is unchanged"},
        LinuxFailureRow{"DownloadBreaksOffHalfway",
                        [](json& r) { r["/dl/yt-dlp_linux"]["cut_at"] = kYtDlp.size() / 2; },
                        "writing {dir}/yt-dlp.new.part: "},
        LinuxFailureRow{"DigestMismatch",
                        [](json& r) { r["/dl/yt-dlp_linux"] = bytesRoute(kYtDlp + "# tampered\n"); },
                        "SHA-256 mismatch for {base}/dl/yt-dlp_linux: expected " + sha256Hex(kYtDlp)},
        LinuxFailureRow{"NoBuildForTheProcessor",
                        [](json& r) {
                          // Only the plain "yt-dlp" asset is left, and it must not be accepted in
                          // place of the build for the processor.
                          r[kNightlyAPI]["body"] = releaseJson("2025.06.30.1", {{"yt-dlp", "/dl/yt-dlp", ""}});
                        },
                        "no asset named \"yt-dlp_linux\" in release 2025.06.30.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the choice of directory and its creation together. A given path must be absolute and
// loses its trailing slash; with none given, the result is built from HOME.
TEST(LinuxInstallDirTest, NamedDirectoryOrTheHomeBinCreatedWithItsParents) {
  TempDir dir;
  // A plain file that one row uses as a parent directory, which makes mkdir fail.
  dir.write("file", "x");
  // This directory isn't created here, so the default row also needs the missing home and .local
  // to be made.
  const std::string home = dir.file("home");
  ::setenv("HOME", home.c_str(), 1);
  struct Row {
    // No value and an empty string are different cases: the first picks the default, the second is
    // refused as not absolute.
    std::optional<std::string> given;
    std::string want;  ///< the directory, or an error's text
    bool ok;
  };
  // The order matters: the second row creates a/b/c and the third then finds it there, which must
  // also count as success.
  const Row rows[] = {
      {std::nullopt, home + "/.local/bin", true},
      {dir.file("a/b/c/"), dir.file("a/b/c"), true},
      {dir.file("a/b/c"), dir.file("a/b/c"), true},  // already there
      {std::string("relative/bin"), "\"relative/bin\" is not an absolute path", false},
      {std::string(""), "\"\" is not an absolute path", false},
      {dir.file("file/bin"), "mkdir " + dir.file("file/bin") + ": Not a directory", false},
  };
  for (const auto& r : rows) {
    auto got = linuxInstallDir(r.given);
    const std::string name = r.given.value_or("(none)");
    // Stops the test on a wrong outcome, because the next line reads either the value or the error
    // according to r.ok.
    ASSERT_EQ(got.has_value(), r.ok) << name << ": " << (got ? *got : got.error().message);
    EXPECT_EQ(r.ok ? *got : got.error().message, r.want) << name;
    if (r.ok) {
      EXPECT_TRUE(std::filesystem::is_directory(*got)) << name;
    }
  }
}

}  // namespace
}  // namespace vidlark::setup
