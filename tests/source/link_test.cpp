#include "source/link.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "source/watch_url.h"

namespace vidlark::source {
namespace {

TEST(IsURLLikeTest, Table) {
  struct Row {
    std::string text;
    bool want;
  };
  const std::vector<Row> rows = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"http://example.com/x", true},
      {"https://", true},                      // the scheme prefix alone is enough
      {"  https://x y z  ", true},             // trimmed first
      {"HTTPS://www.youtube.com/watch?v=x", false},
      {"ftp://example.com/video", false},
      {"dQw4w9WgXcQ", true},
      {"  dQw4w9WgXcQ\t", true},
      {"-_-_-_-_-_-", true},
      {"breakfast12", true},                   // any 11-letter word
      {"a.b,c!d@e#f", true},                   // other punctuation is allowed
      {"dQw4w9WgXc", false},                   // 10 bytes
      {"dQw4w9WgXcQQ", false},                 // 12 bytes
      {"never gonna", false},                  // 11 bytes with a blank
      {"a/b/c/d/e/f", false},
      {"abcdefghij:", false},
      {"abcdefghij?", false},
      {"abcdefghij&", false},
      {"abcdefghij\"", false},
      {"abcdefghij'", false},
      {"abcde\tfghij", false},
      {"caf\xc3\xa9-noire", true},             // 11 bytes, 10 characters
      {"", false},
  };
  for (const Row& r : rows) EXPECT_EQ(isURLLike(r.text), r.want) << quote(r.text);
}

TEST(WatchURLTest, Expansion) {
  struct Row {
    std::string in, want;
  };
  const std::vector<Row> rows = {
      {"dQw4w9WgXcQ", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"},
      {"-dQw4w9WgXc", "https://www.youtube.com/watch?v=-dQw4w9WgXc"},
      {"has a space", "https://www.youtube.com/watch?v=has a space"},
      {"httpabcdefg", "httpabcdefg"},      // 11 bytes beginning with "http"
      {"HTTPabcdefg", "https://www.youtube.com/watch?v=HTTPabcdefg"},
      {"dQw4w9WgXc", "dQw4w9WgXc"},
      {"https://youtu.be/dQw4w9WgXcQ", "https://youtu.be/dQw4w9WgXcQ"},
      {"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(expandVideoID(r.in), r.want) << quote(r.in);
  EXPECT_EQ(watchURL("abc"), "https://www.youtube.com/watch?v=abc");
}

}  // namespace
}  // namespace vidlark::source
