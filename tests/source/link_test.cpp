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

// What the prompt does with a line typed or pasted at it: a link or a video
// ID is played (as its watch URL), anything else is searched.
TEST(TypedAtThePromptTest, Table) {
  const std::string playlist =
      "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLx0sYbCqOb8TBPRdmBHs5Iftvv9TPboYG";
  const std::string longLink = playlist + "&t=42s&pp=" + std::string(200, 'x');
  const std::string watch = "https://www.youtube.com/watch?v=";
  struct Row {
    std::string typed;
    std::string want;  // "search", or the URL played
  };
  const std::vector<Row> rows = {
      {playlist, playlist},
      {longLink, longLink},
      {"https://youtube.com/playlist?list=PLx0sYbCqOb8TBPRdmBHs5Iftvv9TPboYG", "https://youtube.com/playlist?list=PLx0sYbCqOb8TBPRdmBHs5Iftvv9TPboYG"},
      {"dQw4w9WgXcQ", watch + "dQw4w9WgXcQ"},
      {"abcdefghij1", watch + "abcdefghij1"},       // one digit
      {"12345678901", watch + "12345678901"},
      {"abcde-fghij", watch + "abcde-fghij"},       // a hyphen
      {"abcde_fghij", watch + "abcde_fghij"},       // an underscore
      {"Photography", watch + "Photography"},       // one capital
      {"photographY", watch + "photographY"},
      {"photography", "search"},                    // 11 lower-case letters: a word
      {"programming", "search"},
      {"  programming\t", "search"},
      {"photographs", "search"},
      {"photograph", "search"},                     // 10
      {"photographer", "search"},                   // 12
      {"lofi hip hop", "search"},
  };
  ASSERT_EQ(playlist.size(), 83u);
  for (const Row& r : rows) {
    const std::string cmd(trimSpace(r.typed));
    const std::string got = isURLLike(cmd) ? expandVideoID(cmd) : "search";
    EXPECT_EQ(got, r.want) << quote(r.typed);
  }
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
