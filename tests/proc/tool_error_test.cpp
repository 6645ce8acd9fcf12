/*
 * Checks how the error output of yt-dlp and ffmpeg is reduced to one line fit to show, with a kind
 * that sets permanent failures apart from the rest. Each table row holds both texts and the
 * expected result, and one parameterised test passes them to toolFailure. The texts are fixed
 * strings, so neither tool is run and no network is needed. Two plain tests after the table cover
 * the caller's fallback text and the wrapping of a finished error.
 */
#include "proc/tool_error.h"

#include <gtest/gtest.h>

#include <string>

namespace vidlark::proc {
namespace {

// Advice that yt-dlp puts after an error, joined to it by a semicolon. Rows that append it expect
// a line without any of it.
constexpr const char* kReport =
    "; please report this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue "
    "template. Confirm you are on the latest version using  yt-dlp -U";

struct Row {
  // Also becomes the test's name through the generator at the end of the table, so it must be
  // unique and hold only characters gtest accepts there, such as letters and digits.
  const char* name;
  std::string ytdlp;   // yt-dlp's standard error
  std::string ffmpeg;  // ffmpeg's
  // Compared exactly. The "ERROR:" prefix, a leading "[extractor] id:", a trailing "(caused by
  // ...)" and a final full stop are all gone from it, while an address within the message stays.
  std::string line;    // what the caller is shown
  // In the table 401, 404 and 410 are permanent, as are unsupported addresses and unavailable,
  // private or missing videos. 403, 429, 503 and a failed name lookup are other. The status must
  // stand as a whole number: "4040" does not count as 404.
  ErrorKind kind;
};

// Holds no state of its own. Its tests are registered as Texts/ToolFailureTest, so the plain tests
// below that use the bare name form a separate suite.
class ToolFailureTest : public testing::TestWithParam<Row> {};

TEST_P(ToolFailureTest, ShowsTheMeaningfulLineAndItsKind) {
  const Row& r = GetParam();
  // yt-dlp's last ERROR line comes first: after "Video unavailable", a later "Did not get any data
  // blocks" supplies both the line and the kind, so the result is other. Without such a line
  // ffmpeg's last line is used, and with only blanks in both the line is "no frames produced".
  const Error e = toolFailure(r.ytdlp, r.ffmpeg);
  EXPECT_EQ(e.message, r.line);
  EXPECT_EQ(e.kind, r.kind);
  EXPECT_FALSE(e.eof);
  EXPECT_EQ(e.message.find("yt-dlp -U"), std::string::npos);
  // This phrase also occurs in the row whose advice follows a dash, so both forms of the advice
  // are covered.
  EXPECT_EQ(e.message.find("report this issue"), std::string::npos);
}

// The yt-dlp texts are as yt-dlp 2023.03.04 writes them (the first taken from a
// run against a 127.0.0.1 server answering 404).
INSTANTIATE_TEST_SUITE_P(
    Texts, ToolFailureTest,
    testing::Values(
        Row{"http404",
            "[generic] Extracting URL: http://127.0.0.1:18731/missing.mp4\n[generic] missing: Downloading webpage\n"
            "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found (caused by "
            "<HTTPError 404: 'File not found'>)" +
                std::string(kReport) + "\n",
            "pipe:0: Invalid data found when processing input\n",
            "Unable to download webpage: HTTP Error 404: File not found", ErrorKind::permanent},
        // YouTube refuses some requests of a video that plays with 403: worth another try.
        Row{"http403Passes", "ERROR: unable to download video data: HTTP Error 403: Forbidden\n", "",
            "unable to download video data: HTTP Error 403: Forbidden", ErrorKind::other},
        Row{"http401", "ERROR: [generic] None: Unable to download webpage: HTTP Error 401: Unauthorized\n", "",
            "Unable to download webpage: HTTP Error 401: Unauthorized", ErrorKind::permanent},
        Row{"rateLimitPasses",
            "ERROR: [youtube] dQw4w9WgXcQ: Unable to download API page: HTTP Error 429: Too Many Requests (caused by "
            "<HTTPError 429: 'Too Many Requests'>)" +
                std::string(kReport),
            "", "Unable to download API page: HTTP Error 429: Too Many Requests", ErrorKind::other},
        Row{"serverErrorPasses", "ERROR: unable to download video data: HTTP Error 503: Service Unavailable\n", "",
            "unable to download video data: HTTP Error 503: Service Unavailable", ErrorKind::other},
        Row{"unavailable", "[youtube] abcdefghijk: Downloading webpage\nERROR: [youtube] abcdefghijk: Video unavailable\n",
            "", "Video unavailable", ErrorKind::permanent},
        Row{"terminated",
            "ERROR: [youtube] abcdefghijk: Video unavailable. This video is no longer available because the YouTube "
            "account associated with this video has been terminated.\n",
            "",
            "Video unavailable. This video is no longer available because the YouTube account associated with this "
            "video has been terminated",
            ErrorKind::permanent},
        Row{"private",
            "ERROR: [youtube] abcdefghijk: Private video. Sign in if you've been granted access to this video\n", "",
            "Private video. Sign in if you've been granted access to this video", ErrorKind::permanent},
        Row{"doesNotExist", "ERROR: [vimeo] 123456: This video does not exist.\n", "", "This video does not exist",
            ErrorKind::permanent},
        Row{"unsupported",
            "[generic] 127.0.0: Downloading webpage\nWARNING: [generic] Falling back on generic information "
            "extractor\nERROR: Unsupported URL: http://127.0.0.1:18731/\n",
            "", "Unsupported URL: http://127.0.0.1:18731/", ErrorKind::permanent},
        Row{"dnsPasses",
            "ERROR: [youtube] abcdefghijk: Unable to download API page: <urlopen error [Errno -3] Temporary failure "
            "in name resolution> (caused by URLError(gaierror(-3, 'Temporary failure in name resolution')))\n",
            "", "Unable to download API page: <urlopen error [Errno -3] Temporary failure in name resolution>",
            ErrorKind::other},
        Row{"lastErrorLineWins",
            "ERROR: [youtube] abcdefghijk: Video unavailable\nERROR: Did not get any data blocks\n", "",
            "Did not get any data blocks", ErrorKind::other},
        Row{"ffmpegWhenYtdlpSaysNothing", "[generic] x: Downloading webpage\n",
            "[h264 @ 0x55] error one\npipe:0: Invalid data found when processing input\n",
            "pipe:0: Invalid data found when processing input", ErrorKind::other},
        Row{"ffmpegServerReturned", "", "http://127.0.0.1:1/x: Server returned 404 Not Found\n",
            "http://127.0.0.1:1/x: Server returned 404 Not Found", ErrorKind::permanent},
        Row{"nothingAtAll", "", "  \n", "no frames produced", ErrorKind::other},
        // A four-digit number is no status code, nor is a 4 in a port.
        Row{"notAStatus", "ERROR: HTTP Error 4040 oddity\n", "", "HTTP Error 4040 oddity", ErrorKind::other},
        Row{"olderAdviceAfterADash", "ERROR: Unsupported URL: https://e.com/bad - please report this issue\n", "",
            "Unsupported URL: https://e.com/bad", ErrorKind::permanent},
        Row{"crLineEnds", "ERROR: [generic] None: Unable to download webpage: HTTP Error 410: Gone\r\n", "",
            "Unable to download webpage: HTTP Error 410: Gone", ErrorKind::permanent}),
    [](const testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// The third argument replaces the default "no frames produced" when neither tool left any text. An
// exit status alone does not make the failure permanent.
TEST(ToolFailureTest, FallbackNamesAFailureWithoutText) {
  const Error e = toolFailure("", "", "exit status 1");
  EXPECT_EQ(e.message, "exit status 1");
  EXPECT_EQ(e.kind, ErrorKind::other);
}

// The context goes in front with a colon, and the permanent kind found in the inner text has to
// survive, so that a caller further up can still act on it.
TEST(ToolFailureTest, WrapKeepsTheKind) {
  const Error e = wrap("search failed", toolFailure("ERROR: Unsupported URL: x\n", ""));
  EXPECT_EQ(e.message, "search failed: Unsupported URL: x");
  EXPECT_EQ(e.kind, ErrorKind::permanent);
}

}  // namespace
}  // namespace vidlark::proc
