/*
 * Checks the functions that turn a release description into a file to fetch and a hash to expect,
 * using text in memory and no server. The release JSON is decoded, an asset is looked up by name,
 * and its hash comes from the digest field or from a checksum list. An error and an absent hash
 * are kept apart throughout. The last test covers the version rule that tells Windows 7 and older
 * from newer systems.
 */
#include "release.h"

#include <gtest/gtest.h>

#include "windows_version.h"

namespace vidlark::setup {
namespace {

// 64 lowercase hex digits, the full length of a SHA-256; the tests below shorten or change it to
// make invalid ones.
const std::string kHex = "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318";

TEST(ReleaseTest, DecodesTheKeysItUsesAndIgnoresTheRest) {
  auto r = parseRelease(R"({
    "tag_name": "2025.06.30", "id": 1, "prerelease": false, "author": {"login": "x"},
    "assets": [
      {"name": "yt-dlp_x86.exe", "browser_download_url": "https://h/a", "size": 9000000000,
       "digest": "sha256:)" + kHex + R"(", "uploader": {"id": 2}},
      {"name": "SHA2-256SUMS", "browser_download_url": "https://h/s", "size": 10, "digest": null}
    ]})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->TagName, "2025.06.30");
  ASSERT_EQ(r->Assets.size(), 2u);
  EXPECT_EQ(r->Assets[0].Name, "yt-dlp_x86.exe");
  EXPECT_EQ(r->Assets[0].BrowserDownloadURL, "https://h/a");
  // Too large for 32 bits, so the size has to be kept in a wider type.
  EXPECT_EQ(r->Assets[0].Size, 9000000000);
  EXPECT_EQ(r->Assets[0].Digest, "sha256:" + kHex);
  EXPECT_EQ(r->Assets[1].Digest, "");
}

// Absent and null keys mean the same. An empty object in the list still yields an asset, with an
// empty name.
TEST(ReleaseTest, MissingOrNullKeysStayEmpty) {
  for (const char* json : {R"({})", R"({"tag_name": null, "assets": null})", R"({"assets": [{}]})"}) {
    auto r = parseRelease(json);
    ASSERT_TRUE(r) << json << ": " << r.error().message;
    EXPECT_EQ(r->TagName, "") << json;
    for (const auto& a : r->Assets) EXPECT_EQ(a.Name, "") << json;
  }
}

// Wrong types are refused as well as broken syntax, and so is text after a complete document, as
// in the last row.
TEST(ReleaseTest, RefusesWhatDoesNotDecode) {
  for (const char* json : {"", "not json", R"({"tag_name": "x",)", R"([1, 2])", R"({"tag_name": 5})",
                           R"({"assets": {"name": "x"}})", R"({"assets": ["x"]})",
                           R"({"assets": [{"size": "big"}]})", R"({"message": "API rate limit"} trailing)"}) {
    auto r = parseRelease(json);
    EXPECT_FALSE(r) << json;
    if (!r) {
      EXPECT_FALSE(r.error().message.empty()) << json;
    }
  }
}

TEST(ReleaseTest, FindAssetMatchesTheExactNameOnly) {
  GhRelease rel{"v1.2", {{"yt-dlp_x86.exe", "u1", 1, ""}, {"yt-dlp_X86_Win7.exe", "u2", 2, ""},
                         {"yt-dlp_x86.exe", "u3", 3, ""}}};
  auto a = findAsset(rel, "yt-dlp_x86.exe");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->BrowserDownloadURL, "u1");  // the first of two with that name

  struct Row {
    const char* name;
    const char* error;
  };
  // Near misses in case and a trailing space must not match. The tab is escaped in the message,
  // which keeps such a name visible.
  const Row misses[] = {
      {"yt-dlp_x86_win7.exe", "no asset named \"yt-dlp_x86_win7.exe\" in release v1.2"},
      {"YT-DLP_X86.EXE", "no asset named \"YT-DLP_X86.EXE\" in release v1.2"},
      {"yt-dlp_x86.exe ", "no asset named \"yt-dlp_x86.exe \" in release v1.2"},
      {"tab\there", "no asset named \"tab\\there\" in release v1.2"},
  };
  for (const auto& m : misses) {
    auto r = findAsset(rel, m.name);
    ASSERT_FALSE(r) << m.name;
    EXPECT_EQ(r.error().message, m.error);
  }
}

// There are three outcomes: a hash, no digest at all, which is a success without a value, and an
// error for a digest that can't be used.
TEST(ReleaseTest, DigestField) {
  struct Row {
    std::string digest;
    bool ok;
    std::optional<std::string> hex;
  };
  std::string upper = kHex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An uppercase hash comes back in lowercase. 63 digits, 64 with a "g" among them, another
  // algorithm and a missing prefix are errors.
  const Row rows[] = {
      {"", true, std::nullopt},
      {"sha256:" + kHex, true, kHex},
      {"sha256:" + upper, true, kHex},
      {"sha512:" + kHex + kHex, false, std::nullopt},
      {"sha256:" + kHex.substr(1), false, std::nullopt},
      {"sha256:" + kHex.substr(1) + "g", false, std::nullopt},
      {kHex, false, std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = sha256FromDigest(r.digest);
    ASSERT_EQ(got.has_value(), r.ok) << r.digest;
    if (r.ok) {
      EXPECT_EQ(*got, r.hex) << r.digest;
    }
  }
}

TEST(ReleaseTest, SumsList) {
  const std::string other = std::string(64, 'b');
  // Mixes both separators, both line endings, an uppercase hash, a line without a hash and one of
  // 63 digits. The bad lines are passed over and don't spoil the good ones.
  const std::string list = other + "  yt-dlp\n" + kHex + " *yt-dlp_x86.exe\r\n" + std::string(64, 'C') +
                           "  yt-dlp_x86_win7.exe\n" + "garbage line\n" + std::string(63, 'd') + "  short.exe\n";
  struct Row {
    const char* name;
    std::optional<std::string> hex;
  };
  const Row rows[] = {
      {"yt-dlp", other},
      {"yt-dlp_x86.exe", kHex},
      {"yt-dlp_x86_win7.exe", std::string(64, 'c')},
      {"YT-DLP", std::nullopt},
      {"yt-dlp_x86", std::nullopt},
      {"short.exe", std::nullopt},
      {"missing.exe", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(sha256FromSumsList(list, r.name), r.hex) << r.name;
}

TEST(WindowsVersionTest, SevenAndOlderAreTheWin7Class) {
  struct Row {
    unsigned major, minor;
    bool win7;
  };
  // The major number decides before the minor: 6.1 is in and 6.2 is out, while 7.0 is out despite
  // its lower minor. The largest unsigned value must not be taken for a negative one.
  const Row rows[] = {{5, 1, true},   {6, 0, true},  {6, 1, true},  {6, 2, false},
                      {6, 3, false},  {10, 0, false}, {7, 0, false}, {0xFFFFFFFFu, 0, false}};
  for (const auto& r : rows) EXPECT_EQ(isWin7OrOlder(r.major, r.minor), r.win7) << r.major << "." << r.minor;
}

}  // namespace
}  // namespace vidlark::setup
