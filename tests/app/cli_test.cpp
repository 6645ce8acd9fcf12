/*
 * Pins what the command-line parser makes of each argument list, and what the version and usage
 * texts must contain. The rows feed one parameterised test that compares all fields of the result,
 * so a row also fixes the fields its arguments should leave alone. The texts are checked by shape,
 * not in full.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

namespace vidlark::app {
namespace {

// Rows fill this by position, so a new field belongs at the end with a default, as help and
// version have.
struct CliCase {
  std::vector<std::string> args;
  std::string dropfile;
  int node;
  int socket;
  // Tells a socket of 0 that was given from none at all: "--socket=0" expects 0 and true,
  // "--socket=abc" 0 and false.
  bool socketSet;
  bool local;
  bool help = false;
  bool version = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CliCase.
void PrintTo(const CliCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << "[" << a << "]";
}

class ParseCLIArgsTest : public ::testing::TestWithParam<CliCase> {};

TEST_P(ParseCLIArgsTest, Table) {
  const auto& c = GetParam();
  CliArgs got = parseCLIArgs(c.args);
  EXPECT_EQ(got.dropfile, c.dropfile);
  EXPECT_EQ(got.node, c.node);
  EXPECT_EQ(got.socket, c.socket);
  EXPECT_EQ(got.socketSet, c.socketSet);
  EXPECT_EQ(got.local, c.local);
  EXPECT_EQ(got.help, c.help);
  EXPECT_EQ(got.version, c.version);
}

// Bad numbers differ by option: "-S12" then "-Sx" keeps 12, while "-N5" then "-Nx" falls back to
// 0. The first plain argument wins over a second as drop file, but a later option replaces it.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseCLIArgsTest,
    ::testing::Values(
        CliCase{{}, "", 0, 0, false, false},
        CliCase{{"-L"}, "", 0, 0, false, true},
        CliCase{{"--local"}, "", 0, 0, false, true},
        CliCase{{"--local=1"}, "", 0, 0, false, false},
        CliCase{{"-l"}, "", 0, 0, false, false},
        CliCase{{"--local", "--socket=1234"}, "", 0, 1234, true, true},
        CliCase{{"-S77"}, "", 0, 77, true, false},
        CliCase{{"--socket=abc"}, "", 0, 0, false, false},
        CliCase{{"--socket=0"}, "", 0, 0, true, false},
        CliCase{{"-S-5"}, "", 0, -5, true, false},
        CliCase{{"-S12", "-Sx"}, "", 0, 12, true, false},
        CliCase{{"--node=3"}, "", 3, 0, false, false},
        CliCase{{"-N7"}, "", 7, 0, false, false},
        CliCase{{"--node=0"}, "", 0, 0, false, false},
        CliCase{{"-N-4"}, "", -4, 0, false, false},
        CliCase{{"-Nx"}, "", 0, 0, false, false},
        CliCase{{"-N5", "-Nx"}, "", 0, 0, false, false},
        // A value in the next argument is not taken.
        CliCase{{"-N", "3"}, "3", 0, 0, false, false},
        CliCase{{"a.sys", "b.sys"}, "a.sys", 0, 0, false, false},
        CliCase{{"a.sys", "-Db.sys"}, "b.sys", 0, 0, false, false},
        CliCase{{"a.sys", "--dropfile=c.sys"}, "c.sys", 0, 0, false, false},
        CliCase{{"-Dx", "--dropfile="}, "", 0, 0, false, false},
        CliCase{{"--dropfile=", "d.sys"}, "d.sys", 0, 0, false, false},
        CliCase{{"", "-L", ""}, "", 0, 0, false, true},
        CliCase{{"--verbose", "-x"}, "", 0, 0, false, false},
        CliCase{{"C:\\BBS\\NODE1\\DOOR32.SYS", "-N2", "-S1234"}, "C:\\BBS\\NODE1\\DOOR32.SYS", 2, 1234, true,
                false},
        CliCase{{"--help"}, "", 0, 0, false, false, true, false},
        CliCase{{"-h"}, "", 0, 0, false, false, true, false},
        CliCase{{"-?"}, "", 0, 0, false, false, true, false},
        CliCase{{"/?"}, "", 0, 0, false, false, true, false},
        CliCase{{"--version"}, "", 0, 0, false, false, false, true},
        CliCase{{"-V", "-N3"}, "", 3, 0, false, false, false, true},
        CliCase{{"--help=1", "-v", "--versions"}, "", 0, 0, false, false, false, false}));

TEST(CliTextTest, VersionAndUsageNameTheBuild) {
  const std::string v = versionText();
  EXPECT_TRUE(v.starts_with("vidlark ")) << v;
  EXPECT_TRUE(v.ends_with("\n")) << v;
  // "vidlark \n" is 9 characters, so at least one more must stand between the name and the line
  // end.
  EXPECT_GT(v.size(), std::string("vidlark \n").size());
  const std::string u = usageText();
  EXPECT_TRUE(u.starts_with(v)) << u;
  for (const char* opt : {"--dropfile=", "--node=", "--socket=", "--local", "--help", "--version"})
    EXPECT_NE(u.find(opt), std::string::npos) << opt;
}

}  // namespace
}  // namespace vidlark::app
