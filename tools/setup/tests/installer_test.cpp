// The installer's steps against the loopback fixture server: release lookup,
// verified downloads through ".part" files, the yt-dlp start check, yt-dlp.conf.
#include "installer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "capture_writer.h"
#include "files.h"
#include "fixture_server.h"

namespace vidlark::setup {
namespace {

using testing::AssetRow;
using testing::bytesRoute;
using testing::Capture;
using testing::digestOf;
using testing::fill;
using testing::FixtureServer;
using testing::releaseJson;
using testing::slurp;
using testing::TempDir;
using nlohmann::json;

const std::string kNightlyAPI = "/repos/yt-dlp/yt-dlp-nightly-builds/releases/latest";
// The owner and name must match the repository start() passes in ReleaseSources, or the Windows 7
// lookup would miss this route.
const std::string kWin7API = "/repos/test-owner/yt-dlp-win7/releases/latest";
const std::string kQuickJSAPI = "/repos/quickjs-ng/quickjs/releases/latest";
// A real shell script, because the start check executes the downloaded file. The padding around
// the version has to be trimmed: the expected line is "installed yt-dlp 2025.06.30".
const std::string kYtDlp = "#!/bin/sh\n[ \"$1\" = --version ] && printf '  2025.06.30\\n\\n'\n";
const std::string kYtDlpWin7 = "#!/bin/sh\necho 2025.06.30-win7\n";
// The explicit length of 33 keeps the bytes after the embedded NUL, where a plain C string would
// end. With its 0xff byte the content is not UTF-8, so it is served through bytesRoute().
const std::string kQuickJS("MZ\x90\0\xff stand-in for qjs, never run", 33);
const std::string kOther = "the Linux build";
// Exit status 3 reappears in the error text the StandInWontRun row expects.
const std::string kBroken = "#!/bin/sh\necho 'cannot run here' >&2\nexit 3\n";

// Releases and downloads the way GitHub serves them when all is well.
json standardRoutes() {
  json r;
  // URLs carry "{base}" because the server's port is unknown until it has started. The asset
  // "yt-dlp" comes first and is a prefix of the wanted "yt-dlp_x86.exe", with different content
  // and digest, so a loose name match would pick the wrong program.
  r[kNightlyAPI] = {{"template", true},
                    {"body", releaseJson("2025.06.30.1", {{"yt-dlp", "/dl/yt-dlp", digestOf(kOther)},
                                                          {"yt-dlp_x86.exe", "/dl/yt-dlp_x86.exe", digestOf(kYtDlp)},
                                                          {"SHA2-256SUMS", "/dl/SHA2-256SUMS", ""}})}};
  r["/dl/yt-dlp_x86.exe"] = bytesRoute(kYtDlp);
  r["/dl/yt-dlp"] = {{"body", kOther}};
  r["/dl/SHA2-256SUMS"] = {{"body", sha256Hex(kOther) + "  yt-dlp\n" + sha256Hex(kYtDlp) + "  yt-dlp_x86.exe\n"}};
  // The Windows 7 build publishes only a checksum list, and its download redirects.
  r[kWin7API] = {{"template", true},
                 {"body", releaseJson("2025.06.30-w7", {{"yt-dlp_x86_win7.exe", "/dl/win7/yt-dlp_x86_win7.exe", ""},
                                                        {"SHA2-256SUMS", "/dl/win7/SHA2-256SUMS", ""}})}};
  r["/dl/win7/yt-dlp_x86_win7.exe"] = {{"status", 302}, {"location", "{base}/blob/win7"}};
  r["/blob/win7"] = {{"body", kYtDlpWin7}};
  // Unlike the nightly list, this one marks the name with "*" and ends the line with CRLF; the
  // checksum lookup has to cope with both forms.
  r["/dl/win7/SHA2-256SUMS"] = {{"body", sha256Hex(kYtDlpWin7) + " *yt-dlp_x86_win7.exe\r\n"}};
  r[kQuickJSAPI] = {{"template", true},
                    {"body", releaseJson("v0.10.1", {{"qjs-linux-x86_64", "/dl/qjs-linux-x86_64", digestOf(kOther)},
                                                     {"qjs-windows-x86.exe", "/dl/qjs-windows-x86.exe",
                                                      digestOf(kQuickJS)}})}};
  r["/dl/qjs-windows-x86.exe"] = bytesRoute(kQuickJS);
  return r;
}

// Sorted because directory_iterator yields entries in no particular order, while the tests compare
// with a fixed list.
std::vector<std::string> dirListing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class InstallerTest : public ::testing::Test {
 protected:
  // Has to run before server, http or installer is used. Loops call it again for each row, which
  // replaces those three but keeps dir and out, so files and text from earlier rows remain unless
  // the test resets them.
  void start(const json& routes, std::chrono::milliseconds limit = kRequestTimeLimit, DownloadLimits sizes = {}) {
    server = std::make_unique<FixtureServer>(routes);
    http = setupHTTPClient(limit);
    installer = std::make_unique<Installer>(*http, out, ReleaseSources{server->base(), "test-owner/yt-dlp-win7"},
                                            [](const std::string& p) { return runForOutput(p, {"--version"}); },
                                            sizes);
  }
  // Needs a started server, since the base address contains the port it chose.
  std::string filled(const std::string& text) const {
    return fill(text, {{"base", server->base()}, {"dir", dir.path()}});
  }
  void expectOnlyUserAgentRequests() const {
    // Each log line is the path, a tab and the User-Agent. The check for an empty list matters, as
    // the loop below would pass without a single request.
    auto reqs = server->requests();
    EXPECT_FALSE(reqs.empty());
    for (const auto& r : reqs) EXPECT_TRUE(r.ends_with("\tvidlark-setup")) << r;
  }

  // Members are destroyed in reverse order, so the installer goes before the client and the output
  // it was built with, and the directory goes last.
  TempDir dir;
  Capture out;
  std::unique_ptr<FixtureServer> server;
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<Installer> installer;
};

TEST_F(InstallerTest, AllStepsInstallVerifiedFilesAndTheConfiguration) {
  start(standardRoutes());
  ASSERT_TRUE(installer->installYtDlp(dir.path(), false)) << out.text;
  ASSERT_TRUE(installer->installQuickJS(dir.path())) << out.text;
  ASSERT_TRUE(writeYtDlpConf(out, dir.path(), false)) << out.text;

  EXPECT_EQ(out.text, filled("   source: {base}" + kNightlyAPI + " (asset: yt-dlp_x86.exe)\n" +
                             strf("   downloaded %zu bytes\n", kYtDlp.size()) + "   verified sha256:" +
                             sha256Hex(kYtDlp) + "\n   installed yt-dlp 2025.06.30\n" +
                             strf("   downloaded %zu bytes\n", kQuickJS.size()) + "   verified sha256:" +
                             sha256Hex(kQuickJS) + "\n   installed qjs-windows-x86.exe\n" +
                             "   wrote {dir}/yt-dlp.conf:\n"
                             "     --js-runtimes \"quickjs:{dir}/qjs-windows-x86.exe\"\n"));
  EXPECT_EQ(slurp(dir.file("yt-dlp.exe")), kYtDlp);
  EXPECT_EQ(slurp(dir.file("qjs-windows-x86.exe")), kQuickJS);
  // The file has CRLF line ends, while the transcript above shows the same line with a plain
  // newline and an indent.
  EXPECT_EQ(slurp(dir.file("yt-dlp.conf")), filled("--js-runtimes \"quickjs:{dir}/qjs-windows-x86.exe\"\r\n"));
  // An exact listing also proves that the ".part" files are gone after a successful install.
  EXPECT_EQ(dirListing(dir.path()), (std::vector<std::string>{"qjs-windows-x86.exe", "yt-dlp.conf", "yt-dlp.exe"}));
  expectOnlyUserAgentRequests();
  EXPECT_FALSE(server->requested("/dl/SHA2-256SUMS")) << "the asset's own digest is enough";
}

TEST_F(InstallerTest, Windows7BuildVerifiedByTheChecksumListThroughARedirect) {
  start(standardRoutes());
  // An older program is already there, so this run also shows that a verified download replaces
  // it. The result is named yt-dlp.exe, whatever the asset is called.
  dir.write("yt-dlp.exe", "old build");
  ASSERT_TRUE(installer->installYtDlp(dir.path(), true)) << out.text;
  // QuickJS is not installed in this test, yet the configuration names it: the path is built from
  // the directory without looking for the program.
  ASSERT_TRUE(writeYtDlpConf(out, dir.path(), true));
  EXPECT_EQ(out.text, filled("   source: {base}" + kWin7API + " (asset: yt-dlp_x86_win7.exe)\n" +
                             strf("   downloaded %zu bytes\n", kYtDlpWin7.size()) + "   verified sha256:" +
                             sha256Hex(kYtDlpWin7) + "\n   installed yt-dlp 2025.06.30-win7\n" +
                             "   wrote {dir}/yt-dlp.conf:\n"
                             "     --js-runtimes \"quickjs:{dir}/qjs-windows-x86.exe\"\n"
                             "     --extractor-args \"youtube:player_client=android,web\"\n"));
  EXPECT_EQ(slurp(dir.file("yt-dlp.exe")), kYtDlpWin7);
  EXPECT_EQ(slurp(dir.file("yt-dlp.conf")), filled("--js-runtimes \"quickjs:{dir}/qjs-windows-x86.exe\"\r\n"
                                                   "--extractor-args \"youtube:player_client=android,web\"\r\n"));
  // The 302 answer sends the client to this second path, so the request proves the redirect was
  // followed.
  EXPECT_TRUE(server->requested("/blob/win7"));
  expectOnlyUserAgentRequests();
}

TEST_F(InstallerTest, ExistingConfigurationIsLeftAlone) {
  // The empty content shows that existence alone counts: even a file of zero bytes is kept and
  // gets no default lines. The output is cleared on each pass because both share one Capture.
  for (const std::string content : {"", "--some-option\n"}) {
    out.text.clear();
    dir.write("yt-dlp.conf", content);
    ASSERT_TRUE(writeYtDlpConf(out, dir.path(), true));
    EXPECT_EQ(slurp(dir.file("yt-dlp.conf")), content);
    EXPECT_EQ(out.text, fill("   {dir}/yt-dlp.conf already exists, leaving it alone\n"
                             "   (if audio/video fail after this setup, compare it with the README's\n"
                             "   \"Finishing vidlark-setup by hand\", which gives a fresh one's lines)\n",
                             {{"dir", dir.path()}}));
  }
}

TEST_F(InstallerTest, ConfigurationWriteErrorIsReturnedUnchanged) {
  // A link to a place that does not exist: no status, and no file can be made there.
  std::filesystem::create_symlink(dir.file("missing/target.conf"), dir.file("yt-dlp.conf"));
  auto st = writeYtDlpConf(out, dir.path(), false);
  ASSERT_FALSE(st);
  // The message names the link that was opened, not the missing target behind it.
  EXPECT_EQ(st.error().message, fill("open {dir}/yt-dlp.conf: No such file or directory", {{"dir", dir.path()}}));
  EXPECT_EQ(out.text, "");
}

// One way for the yt-dlp step to fail, with an older yt-dlp.exe in place.
struct FailureRow {
  const char* name;
  // Edits a copy of standardRoutes() before the server starts, so each row states only what
  // differs from a working release.
  std::function<void(json&)> change;
  std::string error;         ///< with {base}, {dir}, {api}; a trailing "*" matches any rest
  // False for rows that must fail during release lookup or while finding the checksum, before the
  // program itself is requested.
  bool assetRequested = true;
  // Differs from the default only when the download passes its checksum and then fails to start.
  std::string fileAfter = "old build";  ///< yt-dlp.exe afterwards
};

// GoogleTest prints the parameter with this, so a failing row shows its name instead of a dump of
// the struct.
std::ostream& operator<<(std::ostream& os, const FailureRow& r) { return os << r.name; }

class YtDlpStepFailureTest : public InstallerTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(YtDlpStepFailureTest, FailsWithItsErrorAndKeepsTheOldFile) {
  const FailureRow& row = GetParam();
  json routes = standardRoutes();
  row.change(routes);
  start(routes);
  dir.write("yt-dlp.exe", "old build");

  auto st = installer->installYtDlp(dir.path(), false);
  ASSERT_FALSE(st) << out.text;
  // Two passes are needed: the first turns "{api}" into "{base}/repos/...", and the second
  // replaces that "{base}" along with "{dir}".
  std::string want = fill(row.error, {{"api", "{base}" + kNightlyAPI}});
  want = filled(want);
  // Used where the rest of the message comes from a library, such as the JSON parser's or the
  // transport's own wording.
  if (want.ends_with("*")) {
    want.pop_back();
    EXPECT_TRUE(st.error().message.starts_with(want)) << st.error().message << "\nwanted: " << want;
  } else {
    EXPECT_EQ(st.error().message, want);
  }
  EXPECT_EQ(slurp(dir.file("yt-dlp.exe")), row.fileAfter);
  EXPECT_FALSE(fileExists(dir.file("yt-dlp.exe.part")));
  EXPECT_EQ(server->requested("/dl/yt-dlp_x86.exe"), row.assetRequested);
  EXPECT_EQ(out.text.find("installed"), std::string::npos) << out.text;
  bool verified = out.text.find("   verified sha256:") != std::string::npos;
  // The "verified" line must appear exactly when the old file was replaced. It is absent after a
  // mismatch or a broken download and present for the program that passes its checksum but won't
  // run.
  EXPECT_EQ(verified, row.fileAfter != "old build") << out.text;
}

json nightlyRelease(std::vector<AssetRow> assets) {
  return {{"template", true}, {"body", releaseJson("2025.06.30.1", std::move(assets))}};
}

INSTANTIATE_TEST_SUITE_P(
    Rows, YtDlpStepFailureTest,
    ::testing::Values(
        FailureRow{"Api403", [](json& r) { r[kNightlyAPI] = {{"status", 403}, {"body", "rate limited"}}; },
                   "{api} returned HTTP 403", false},
        FailureRow{"ApiNotFound", [](json& r) { r.erase(kNightlyAPI); }, "{api} returned HTTP 404", false},
        FailureRow{"ReleaseJsonBroken", [](json& r) { r[kNightlyAPI] = {{"body", "{\"tag_name\": "}}; },
                   "parsing release JSON: *", false},
        FailureRow{"AssetMissing",
                   [](json& r) { r[kNightlyAPI] = nightlyRelease({{"yt-dlp", "/dl/yt-dlp", digestOf(kOther)}}); },
                   "no asset named \"yt-dlp_x86.exe\" in release 2025.06.30.1", false},
        FailureRow{"AssetNameInOtherCase",
                   [](json& r) {
                     // URL and digest are valid, so the name's case is the only reason to refuse:
                     // asset names are compared exactly.
                     r[kNightlyAPI] = nightlyRelease({{"YT-DLP_X86.exe", "/dl/yt-dlp_x86.exe", digestOf(kYtDlp)}});
                   },
                   "no asset named \"yt-dlp_x86.exe\" in release 2025.06.30.1", false},
        FailureRow{"DownloadBreaksOffHalfway",
                   [](json& r) { r["/dl/yt-dlp_x86.exe"]["cut_at"] = kYtDlp.size() / 2; },
                   "writing {dir}/yt-dlp.exe.part: *"},
        FailureRow{"AssetNotFound", [](json& r) { r.erase("/dl/yt-dlp_x86.exe"); },
                   "{base}/dl/yt-dlp_x86.exe returned HTTP 404"},
        FailureRow{"DigestMismatch", [](json& r) { r["/dl/yt-dlp_x86.exe"] = bytesRoute(kYtDlp + "# tampered\n"); },
                   "SHA-256 mismatch for {base}/dl/yt-dlp_x86.exe: expected " + sha256Hex(kYtDlp) + ", got " +
                       sha256Hex(kYtDlp + "# tampered\n") + "; the download was discarded"},
        FailureRow{"ChecksumListMismatch",
                   [](json& r) {
                     // Leaving the asset's digest empty drops the key from the JSON, which forces
                     // the lookup into SHA2-256SUMS.
                     r[kNightlyAPI] = nightlyRelease({{"yt-dlp_x86.exe", "/dl/yt-dlp_x86.exe", ""},
                                                      {"SHA2-256SUMS", "/dl/SHA2-256SUMS", ""}});
                     // The right name with the hash of other content: the list is found and
                     // parsed, and the failure comes only after the download has been hashed.
                     r["/dl/SHA2-256SUMS"]["body"] = sha256Hex(kOther) + "  yt-dlp_x86.exe\n";
                   },
                   "SHA-256 mismatch for {base}/dl/yt-dlp_x86.exe: expected " + sha256Hex(kOther) + ", got " +
                       sha256Hex(kYtDlp) + "; the download was discarded"},
        FailureRow{"NoChecksumPublished",
                   [](json& r) { r[kNightlyAPI] = nightlyRelease({{"yt-dlp_x86.exe", "/dl/yt-dlp_x86.exe", ""}}); },
                   "release 2025.06.30.1 publishes no SHA-256 digest for \"yt-dlp_x86.exe\" (no \"digest\", no "
                   "SHA2-256SUMS); not installing unchecked code",
                   false},
        FailureRow{"ChecksumListWithoutTheAsset",
                   [](json& r) {
                     r[kNightlyAPI] = nightlyRelease({{"yt-dlp_x86.exe", "/dl/yt-dlp_x86.exe", ""},
                                                      {"SHA2-256SUMS", "/dl/SHA2-256SUMS", ""}});
                     // Lists only "yt-dlp", a prefix of the wanted name. It must not count as a
                     // match, and the program is then not requested at all.
                     r["/dl/SHA2-256SUMS"]["body"] = sha256Hex(kOther) + "  yt-dlp\n";
                   },
                   "SHA2-256SUMS of release 2025.06.30.1 lists no SHA-256 for \"yt-dlp_x86.exe\"; not installing "
                   "unchecked code",
                   false},
        FailureRow{"ChecksumListUnavailable",
                   [](json& r) {
                     r[kNightlyAPI] = nightlyRelease({{"yt-dlp_x86.exe", "/dl/yt-dlp_x86.exe", ""},
                                                      {"SHA2-256SUMS", "/dl/SHA2-256SUMS", ""}});
                     // The release still advertises the list, so its 404 is an error of its own
                     // and not the same as a release without any checksum.
                     r.erase("/dl/SHA2-256SUMS");
                   },
                   "{base}/dl/SHA2-256SUMS returned HTTP 404", false},
        FailureRow{"UnknownDigestAlgorithmAndNoList",
                   [](json& r) {
                     r[kNightlyAPI] = nightlyRelease({{"yt-dlp_x86.exe", "/dl/yt-dlp_x86.exe", "md5:abc"}});
                   },
                   "unsupported digest \"md5:abc\"", false},
        FailureRow{"StandInWontRun",
                   [](json& r) {
                     // Content and digest are changed together so that verification passes and
                     // only the start check can fail. That check runs on the file already in
                     // place, which is why the old build is gone afterwards.
                     r["/dl/yt-dlp_x86.exe"] = bytesRoute(kBroken);
                     r[kNightlyAPI] = nightlyRelease({{"yt-dlp_x86.exe", "/dl/yt-dlp_x86.exe", digestOf(kBroken)}});
                   },
                   "downloaded yt-dlp.exe won't run (exit status 3) \xE2\x80\x94 left in place at {dir}/yt-dlp.exe "
                   "for inspection",
                   true, kBroken}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallerTest, TimeLimitCoversTheWholeRequest) {
  struct Row {
    const char* name;
    std::function<void(json&)> change;
    std::string errorPrefix;
  };
  // Both delays are 30 seconds against a limit of 5, so each request ends by the limit. One stops
  // before any response and the other in the middle of the body, which gives different prefixes
  // but the same "timed out".
  const Row rows[] = {
      {"before the response", [](json& r) { r[kQuickJSAPI]["delay"] = 30; }, "reaching {base}" + kQuickJSAPI + ": "},
      {"while the body is copied",
       [](json& r) {
         r["/dl/qjs-windows-x86.exe"]["stall_after"] = 5;
         r["/dl/qjs-windows-x86.exe"]["stall_seconds"] = 30;
       },
       "writing {dir}/qjs-windows-x86.exe.part: "},
  };
  for (const auto& row : rows) {
    json routes = standardRoutes();
    row.change(routes);
    start(routes, std::chrono::seconds(5));
    // Written anew for each row because the directory is shared; the check below then shows that
    // this row did not touch it.
    dir.write("qjs-windows-x86.exe", "old quickjs");
    auto st = installer->installQuickJS(dir.path());
    ASSERT_FALSE(st) << row.name;
    EXPECT_TRUE(st.error().message.starts_with(filled(row.errorPrefix))) << row.name << ": " << st.error().message;
    EXPECT_NE(st.error().message.find("timed out"), std::string::npos) << row.name << ": " << st.error().message;
    EXPECT_EQ(slurp(dir.file("qjs-windows-x86.exe")), "old quickjs") << row.name;
    EXPECT_FALSE(fileExists(dir.file("qjs-windows-x86.exe.part"))) << row.name;
  }
}

// A server that never stops sending: each download ends at its size limit,
// long before the time limit, keeping the old file and leaving no ".part".
TEST_F(InstallerTest, EndlessBodiesStopAtTheirSizeLimits) {
  struct Row {
    const char* name;
    std::function<void(json&)> change;
    std::string error;
    bool assetRequested;
  };
  // In order the limits for the release record, the checksum list and the program: 65536, 4096 and
  // 1048576 bytes, the numbers quoted in the expected errors.
  const DownloadLimits small{64 << 10, 4 << 10, 1 << 20};
  const Row rows[] = {
      {"release record",
       [](json& r) { r[kNightlyAPI] = {{"body", "{\"tag_name\": \"x\", \"assets\": ["}, {"endless", true}}; },
       "parsing release JSON: the body is larger than 65536 bytes", false},
      {"checksum list",
       [](json& r) {
         // Without a digest on the asset the installer has to read the list, which is the body
         // made endless here.
         r[kNightlyAPI] = nightlyRelease({{"yt-dlp_x86.exe", "/dl/yt-dlp_x86.exe", ""},
                                          {"SHA2-256SUMS", "/dl/SHA2-256SUMS", ""}});
         r["/dl/SHA2-256SUMS"]["endless"] = true;
       },
       "downloading {base}/dl/SHA2-256SUMS: the body is larger than 4096 bytes", false},
      {"program", [](json& r) { r["/dl/yt-dlp_x86.exe"]["endless"] = true; },
       "writing {dir}/yt-dlp.exe.part: the download is larger than 1048576 bytes", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json routes = standardRoutes();
    row.change(routes);
    // A minute of time limit: a body read without a size bound fails on time instead.
    start(routes, std::chrono::seconds(60), small);
    dir.write("yt-dlp.exe", "old build");
    auto st = installer->installYtDlp(dir.path(), false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, filled(row.error));
    // Only the program row gets as far as asking for the program; the other two stop at the body
    // they read before it.
    EXPECT_EQ(server->requested("/dl/yt-dlp_x86.exe"), row.assetRequested);
    EXPECT_EQ(slurp(dir.file("yt-dlp.exe")), "old build");
    EXPECT_FALSE(fileExists(dir.file("yt-dlp.exe.part")));
  }
}

TEST_F(InstallerTest, ProgramExactlyAtTheSizeLimitInstalls) {
  start(standardRoutes(), kRequestTimeLimit, DownloadLimits{.program = static_cast<std::int64_t>(kYtDlp.size())});
  ASSERT_TRUE(installer->installYtDlp(dir.path(), false)) << out.text;
  EXPECT_EQ(slurp(dir.file("yt-dlp.exe")), kYtDlp);
}

TEST_F(InstallerTest, UnreachableServerAndUnbuildableRequest) {
  start(standardRoutes());
  // Port 1 on loopback is expected to have no listener, so the connection fails and the error must
  // start with the full URL.
  auto closedPort = installer->fetchLatestRelease("http://127.0.0.1:1/repos/a/b/releases/latest");
  ASSERT_FALSE(closedPort);
  EXPECT_TRUE(closedPort.error().message.starts_with("reaching http://127.0.0.1:1/repos/a/b/releases/latest: "))
      << closedPort.error().message;

  auto bad = installer->fetchLatestRelease("ftp://127.0.0.1/x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid URL \"ftp://127.0.0.1/x\": scheme is not http or https");

  // The hash argument is well formed, so the URL is the only thing wrong, and it is reported
  // before any download begins.
  auto badDownload = installer->downloadToFile("nonsense", dir.file("x"), sha256Hex(""));
  ASSERT_FALSE(badDownload);
  EXPECT_EQ(badDownload.error().message, "invalid URL \"nonsense\": not absolute");
  // The server was started only to build the installer; none of the three calls may have reached
  // it.
  EXPECT_TRUE(server->requests().empty());
}

}  // namespace
}  // namespace vidlark::setup
