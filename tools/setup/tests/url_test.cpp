#include "url.h"

#include <gtest/gtest.h>

#include "settings.h"

namespace vidlark::setup {
namespace {

struct UrlRow {
  const char* url;
  bool ok;
  const char* scheme;
  const char* host;
  int port;
  const char* target;
};

TEST(UrlTest, ParsesWhatTheClientSends) {
  const UrlRow rows[] = {
      {"https://api.github.com/repos/a/b/releases/latest", true, "https", "api.github.com", 443,
       "/repos/a/b/releases/latest"},
      {"http://127.0.0.1:8080/dl/x.exe?token=1#frag", true, "http", "127.0.0.1", 8080, "/dl/x.exe?token=1"},
      {"HTTPS://example.org", true, "https", "example.org", 443, "/"},
      {"http://h?q=1", true, "http", "h", 80, "/?q=1"},
      {"http://[::1]:99/p", true, "http", "::1", 99, "/p"},
      {"ftp://example.org/x", false, "", "", 0, ""},
      {"/relative/path", false, "", "", 0, ""},
      {"http:///nohost", false, "", "", 0, ""},
      {"http://user:pw@example.org/", false, "", "", 0, ""},
      {"http://example.org:0/", false, "", "", 0, ""},
      {"http://example.org:65536/", false, "", "", 0, ""},
      {"http://example.org:8x/", false, "", "", 0, ""},
      {"http://example.org:/", false, "", "", 0, ""},
      {"http://example.org/a b", false, "", "", 0, ""},
  };
  for (const auto& r : rows) {
    auto u = parseUrl(r.url);
    ASSERT_EQ(u.has_value(), r.ok) << r.url;
    if (!r.ok) {
      EXPECT_TRUE(u.error().message.starts_with(std::string("invalid URL \"") + r.url)) << u.error().message;
      continue;
    }
    EXPECT_EQ(u->scheme, r.scheme) << r.url;
    EXPECT_EQ(u->host, r.host) << r.url;
    EXPECT_EQ(u->port, r.port) << r.url;
    EXPECT_EQ(u->target, r.target) << r.url;
  }
}

TEST(UrlTest, OnlyALoopbackBaseReplacesTheReleaseAPI) {
  struct Row {
    std::optional<std::string> env;
    std::string base;
  };
  const std::string real = releaseAPIBase;
  const Row rows[] = {
      {std::nullopt, real},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/evil", real},
      {"http://127.0.0.1", real},
      {"http://localhost:8080", real},
      {"https://127.0.0.1:8080", real},
      {"http://127.0.0.1.example.org:80", real},
      {"http://127.0.0.1:8080@example.org", real},
      {"https://example.org", real},
      {"", real},
  };
  for (const auto& r : rows) EXPECT_EQ(effectiveAPIBase(r.env), r.base) << r.env.value_or("(unset)");
}

}  // namespace
}  // namespace vidlark::setup
