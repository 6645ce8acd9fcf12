#include "platform/command_line.h"

#include <gtest/gtest.h>

#include "platform/arguments.h"
#include "platform/process.h"
#include "platform/windows_child.h"

namespace vidlark::platform {
namespace {

struct QuoteCase {
  const char* name;
  std::vector<std::string> args;  ///< the arguments after the program
  std::string expected;           ///< the command line after "prog "
};

// \\ in these literals is one backslash.
const QuoteCase kQuoteCases[] = {
    {"plain", {"plain"}, "plain"},
    {"spaces", {"two words"}, "\"two words\""},
    {"empty", {""}, "\"\""},
    {"empty_between_others", {"a", "", "b"}, "a \"\" b"},
    {"quote_inside", {"say \"hi\""}, "\"say \\\"hi\\\"\""},
    {"only_a_quote", {"\""}, "\"\\\"\""},
    {"backslashes_before_a_quote", {"a\\\\\"b"}, "\"a\\\\\\\\\\\"b\""},
    {"backslashes_elsewhere_kept", {"C:\\dir\\file"}, "C:\\dir\\file"},
    {"trailing_backslash", {"C:\\dir\\"}, "C:\\dir\\"},
    {"trailing_backslashes_with_spaces", {"C:\\my dir\\\\"}, "\"C:\\my dir\\\\\\\\\""},
    {"tab", {"a\tb"}, "\"a\tb\""},
    {"newline", {"one\ntwo"}, "\"one\ntwo\""},
    {"search_phrase_with_shell_characters",
     {"cats & dogs | \"best\" %PATH% ^x"},
     "\"cats & dogs | \\\"best\\\" %PATH% ^x\""},
    {"non_ascii", {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93"}, "\"Gr\xc3\xbc\xc3\x9f" "e \xe2\x9c\x93\""},
    // A BBS's node directory; the second path holds a character outside the
    // Basic Multilingual Plane, two UTF-16 units.
    {"non_ascii_paths",
     {"-DC:\\BBS\\Knoten\\J\xc3\xbcrgen\\DOOR32.SYS", "C:\\BBS\\\xd0\xae\xd1\x80\xd0\xb8\xd0\xb9 \xf0\x9f\x93\xba\\door32.sys"},
     "-DC:\\BBS\\Knoten\\J\xc3\xbcrgen\\DOOR32.SYS \"C:\\BBS\\\xd0\xae\xd1\x80\xd0\xb8\xd0\xb9 \xf0\x9f\x93\xba\\door32.sys\""},
    {"yt_dlp_search", {"--print", "%(id)s\t%(title)s", "ytsearch10:a b"},
     "--print \"%(id)s\t%(title)s\" \"ytsearch10:a b\""},
};

class WindowsCommandLineTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(WindowsCommandLineTest, QuotesForTheChildsParser) {
  const auto& c = GetParam();
  std::vector<std::string> argv{"prog"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  auto line = windowsCommandLine(argv);
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_EQ(*line, "prog " + c.expected);
}

#ifdef _WIN32
// The real parsers: the child prints what CommandLineToArgvW and its C
// runtime made of the line, and both must give back the exact arguments.
TEST_P(WindowsCommandLineTest, ChildSplitsBackTheSameArguments) {
  const auto& c = GetParam();
  std::vector<std::string> args{"args"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  auto r = runToEnd(testing::childArgv(args));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status.code, 0) << r->err;
  std::string want = testing::hexArgs(c.args);
  EXPECT_EQ(r->out, "shell " + want + "\ncrt " + want + "\n");
}

// The door reads its own arguments from its UTF-16 command line this way.
TEST_P(WindowsCommandLineTest, SplitsBackToTheSameUtf8) {
  const auto& c = GetParam();
  std::vector<std::string> argv{"C:\\BBS\\door\\vidlark.exe"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  auto line = windowsCommandLine(argv);
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_EQ(splitWindowsCommandLine(*line), argv);
}
#endif

INSTANTIATE_TEST_SUITE_P(Rows, WindowsCommandLineTest, ::testing::ValuesIn(kQuoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsCommandLineTest, ProgramIsQuotedWithoutEscapes) {
  // argv[0] ends at the next quote whatever backslashes precede it.
  EXPECT_EQ(*windowsCommandLine({"C:\\Program Files\\tools\\", "x"}), "\"C:\\Program Files\\tools\\\" x");
  EXPECT_EQ(*windowsCommandLine({"C:\\tools\\yt-dlp.exe"}), "C:\\tools\\yt-dlp.exe");
  EXPECT_EQ(*windowsCommandLine({""}), "\"\"");
}

TEST(WindowsCommandLineTest, RefusesWhatCannotBeExpressed) {
  EXPECT_FALSE(windowsCommandLine({}));
  EXPECT_FALSE(windowsCommandLine({"prog\"name", "x"}));
  EXPECT_FALSE(windowsCommandLine({"prog", std::string("a\0b", 3)}));
}

}  // namespace
}  // namespace vidlark::platform
