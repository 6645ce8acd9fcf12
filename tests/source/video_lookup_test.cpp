// The title lookup that also learns the duration, in the one yt-dlp run.
#include <gtest/gtest.h>

#include "base/text.h"
#include "source/fake_ytdlp.h"
#include "source/title_lookup.h"
#include "test_util.h"

namespace vidlark::source {
namespace {

TEST(ParseDurationTest, OnlyAPlainNumberOfAtMostThirtyDays) {
  struct Row {
    const char* text;
    int want;
  };
  // The bound is 30 * 24 * 3600 = 2592000 seconds, still accepted; one more gives 0. Space at the
  // ends is trimmed and a fraction is cut off, but a point needs digits on both sides. Signs,
  // exponents and bytes outside ASCII make the text no number.
  for (Row r : {Row{"212", 212}, Row{"212.7", 212}, Row{" 61\r", 61}, Row{"0", 0}, Row{"2592000", 2592000},
                Row{"NA", 0}, Row{"", 0}, Row{"2592001", 0}, Row{"99999999999999999999", 0}, Row{"-5", 0},
                Row{"+5", 0}, Row{"5.", 0}, Row{".5", 0}, Row{"1e3", 0}, Row{"12 34", 0}, Row{"0x10", 0},
                Row{"1.2.3", 0}, Row{"\xd9\xa3", 0}})
    EXPECT_EQ(parseDuration(r.text), r.want) << quote(r.text);
}

TEST(ProbeVideoTest, DurationLineThenTitle) {
  struct Row {
    std::string out, err;
    int status;
    bool ok;
    std::string title;  // or the error text
    int duration;
  };
  testing::FakeYtdlp yt;
  const std::string url = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  // The first line is the duration and the rest, inner LF included, is the title. A first line
  // that is no number costs only the duration: the title after it is still read. With "12\n"
  // nothing follows, so the title is empty.
  for (const Row& r : {Row{"213\nNever Gonna Give You Up\n", "", 0, true, "Never Gonna Give You Up", 213},
                       Row{"NA\nA live stream\n", "", 0, true, "A live stream", 0},
                       Row{"1.5\nline one\nline two\n", "", 0, true, "line one\nline two", 1},
                       Row{"12\n", "", 0, true, "", 12},
                       Row{"\x1b[2J\nTitle\n", "", 0, true, "Title", 0},
                       Row{"", "ERROR: gone\n", 1, false, "gone", 0}}) {
    SCOPED_TRACE(quote(r.out));
    yt.respond(r.out, r.err, r.status);
    auto info = probeVideo(url);
    // The order of the two --print options sets the order of the output lines, which the split
    // into duration and title relies on.
    EXPECT_EQ(yt.lastArgs(), (std::vector<std::string>{"--no-warnings", "--skip-download", "--print",
                                                        "%(duration)s", "--print", "%(title)s", url}));
    ASSERT_EQ(info.has_value(), r.ok);
    // In a failing row the title field holds the expected error text, and the duration is not
    // looked at.
    if (!r.ok) {
      EXPECT_EQ(info.error().message, r.title);
      continue;
    }
    EXPECT_EQ(info->title, r.title);
    EXPECT_EQ(info->durationSeconds, r.duration);
  }
}

}  // namespace
}  // namespace vidlark::source
