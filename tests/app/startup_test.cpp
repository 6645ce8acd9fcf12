/*
 * Checks the decisions made before a session: which dropfile to use, which user results, whether
 * an environment switch is on and where a tool is found. locateDropfile gives a path or nothing,
 * and decideUser turns that into a user, falling back to GUEST when there is no file or loading
 * fails. A map stands in for the environment, and a captured log shows which way was taken.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "proc/tools.h"
#include "test_util.h"

namespace vidlark::app {
namespace {

namespace fs = std::filesystem;

// Runs each test in an empty current directory, with a fake environment.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::create_directory(dir_.file("cwd"));
    fs::current_path(dir_.file("cwd"));
  }
  // Runs before dir_ is destroyed, so the process has left the temporary directory by then.
  void TearDown() override { fs::current_path(old_); }

  // The returned function reads vars_ at each call, so later changes are seen, and it must not
  // outlive the fixture. A missing name gives nullopt, which differs from a name set to an empty
  // string.
  EnvLookup env() {
    return [this](const char* n) -> std::optional<std::string> {
      auto it = vars_.find(n);
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
  }

  testing::TempDir dir_;
  std::map<std::string, std::string> vars_;
  fs::path old_;
};

// Both sources are set, so their order matters. The missing file is no obstacle here; a bad path
// shows up at loading.
TEST_F(StartupTest, ArgumentWinsOverDoor32AndIsNotTested) {
  testing::LogCapture log;
  vars_["DOOR32"] = "/elsewhere/door32.sys";
  CliArgs cli;
  cli.dropfile = "/no/such/file";
  EXPECT_EQ(locateDropfile(cli, env(), std::nullopt), "/no/such/file");
  EXPECT_TRUE(log.has("dropfile: from arg = \"/no/such/file\""));
}

TEST_F(StartupTest, Door32VariableIsUsedWithoutLookingAtIt) {
  testing::LogCapture log;
  vars_["DOOR32"] = "/missing/DOOR32.SYS";
  EXPECT_EQ(locateDropfile({}, env(), std::nullopt), "/missing/DOOR32.SYS");
  EXPECT_TRUE(log.has("dropfile: from DOOR32 env = \"/missing/DOOR32.SYS\""));
}

// Goes from the weakest place to the strongest: each added file must win while the earlier ones
// stay. Within a directory door32.sys is tried before DOOR32.SYS. Hits in the current directory
// come back as bare names, the others as full paths.
TEST_F(StartupTest, SearchOrderIsCwdThenMtempThenExecutableDir) {
  testing::LogCapture log;
  fs::create_directory(dir_.file("mtemp"));
  fs::create_directory(dir_.file("exe"));
  vars_["MTEMP"] = dir_.file("mtemp");
  vars_["DOOR32"] = "";  // empty counts as unset
  std::string exeFile = dir_.write("exe/DOOR32.SYS", "2\n");
  EXPECT_EQ(locateDropfile({}, env(), dir_.file("exe")), exeFile);
  EXPECT_TRUE(log.has("dropfile: not at \"door32.sys\""));
  EXPECT_TRUE(log.has("dropfile: not at \"DOOR32.SYS\""));
  EXPECT_TRUE(log.has("dropfile: not at \"" + dir_.file("mtemp") + "/door32.sys\""));
  EXPECT_TRUE(log.has("dropfile: not at \"" + dir_.file("exe") + "/door32.sys\""));
  EXPECT_TRUE(log.has("dropfile: found at \"" + exeFile + "\""));

  std::string mtempFile = dir_.write("mtemp/door32.sys", "2\n");
  EXPECT_EQ(locateDropfile({}, env(), dir_.file("exe")), mtempFile);
  dir_.write("cwd/DOOR32.SYS", "2\n");
  EXPECT_EQ(locateDropfile({}, env(), dir_.file("exe")), "DOOR32.SYS");
  dir_.write("cwd/door32.sys", "2\n");
  EXPECT_EQ(locateDropfile({}, env(), dir_.file("exe")), "door32.sys");
}

#ifndef _WIN32
// A directory, a FIFO and a symlink to a device hold the first three places tried, so the search
// must reach the fourth. The link is judged by its target.
TEST_F(StartupTest, SearchPassesOverWhatIsNotARegularFile) {
  testing::LogCapture log;
  fs::create_directory(dir_.file("cwd/door32.sys"));
  // Opening a FIFO for reading blocks until a writer comes, so a search that opened it would hang.
  ASSERT_EQ(::mkfifo(dir_.file("cwd/DOOR32.SYS").c_str(), 0600), 0);
  fs::create_directory(dir_.file("mtemp"));
  fs::create_symlink("/dev/zero", dir_.file("mtemp/door32.sys"));
  vars_["MTEMP"] = dir_.file("mtemp");
  std::string real = dir_.write("mtemp/DOOR32.SYS", "2\n");
  EXPECT_EQ(locateDropfile({}, env(), std::nullopt), real);
  EXPECT_TRUE(log.has("dropfile: not at \"door32.sys\" (not a regular file)"));
  EXPECT_TRUE(log.has("dropfile: not at \"DOOR32.SYS\" (not a regular file)"));
  EXPECT_TRUE(log.has("dropfile: not at \"" + dir_.file("mtemp") + "/door32.sys\" (not a regular file)"));
  EXPECT_TRUE(log.has("dropfile: found at \"" + real + "\""));
}

// A named path is used as given; loading it then fails at once and the caller
// is the guest.
TEST_F(StartupTest, NamedDropfileThatIsNotARegularFileGivesTheGuest) {
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), dir_.file("fifo"), dir_.path()}) {
    SCOPED_TRACE(path);
    // A new capture in each round makes the last line belong to this path.
    testing::LogCapture log;
    CliArgs cli;
    cli.dropfile = path;
    auto found = locateDropfile(cli, env(), std::nullopt);
    ASSERT_EQ(found, path);
    bbs::UserInfo u = decideUser(cli, found);
    EXPECT_EQ(u.handle, "GUEST");
    EXPECT_EQ(u.commType, 0);
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("dropfile: load \"" + path + "\" failed: read " + path +
                                         ": not a regular file ("))
        << lines.back();
    EXPECT_TRUE(lines.back().ends_with(" - using GUEST defaults"));
  }
}
#endif

TEST_F(StartupTest, NothingFound) {
  EXPECT_EQ(locateDropfile({}, env(), std::nullopt), std::nullopt);
}

// Overrides apply on top of the guest: node 1 becomes 4 and socket 0 becomes 1234, and the socket
// brings commType 2 with it.
TEST_F(StartupTest, LocalUsesGuestButKeepsOverrides) {
  testing::LogCapture log;
  CliArgs cli;
  cli.local = true;
  cli.socket = 1234;
  cli.socketSet = true;
  cli.node = 4;
  bbs::UserInfo u = decideUser(cli, std::nullopt);
  EXPECT_EQ(u.handle, "GUEST");
  EXPECT_EQ(u.realName, "Guest");
  EXPECT_EQ(u.timeLeft, 30);
  EXPECT_EQ(u.secLevel, 0);
  EXPECT_EQ(u.commType, 2);
  EXPECT_EQ(u.socketFD, 1234);
  EXPECT_EQ(u.nodeNumber, 4);
  EXPECT_TRUE(log.has("cli: -L/--local given - skipping dropfile search, using GUEST + stdio"));
  EXPECT_TRUE(log.has("cli: -N/--node overrides node 1 -> 4"));
  EXPECT_TRUE(log.has(
      "cli: -S/--socket overrides socket 0 -> 1234 (commType forced to 2; Windows only, ignored by the Linux "
      "transport)"));
}

// The file's first line gives commType 1, the seventh the handle, the eighth level 95 and the
// eleventh node 6. As -4 is not positive, it does not override the 6.
TEST_F(StartupTest, LoadedDropfileAndNonPositiveNode) {
  std::string p = dir_.write("door32.sys", "1\n9\n0\nBBS\n1\nReal\nNick\n95\n20\n1\n6\n");
  CliArgs cli;
  cli.node = -4;
  bbs::UserInfo u = decideUser(cli, p);
  EXPECT_EQ(u.handle, "Nick");
  EXPECT_EQ(u.nodeNumber, 6);
  EXPECT_EQ(u.commType, 1);
  EXPECT_EQ(u.secLevel, 95);
}

// The reason in the middle of the message comes from the failed read, so just the start and end
// are compared.
TEST_F(StartupTest, UnreadableDropfileFallsBackToGuest) {
  testing::LogCapture log;
  bbs::UserInfo u = decideUser({}, std::string("/no/such/door32.sys"));
  EXPECT_EQ(u.handle, "GUEST");
  auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("dropfile: load \"/no/such/door32.sys\" failed: "));
  EXPECT_TRUE(lines.back().ends_with(" - using GUEST defaults"));
}

TEST_F(StartupTest, NotFoundLogLine) {
  testing::LogCapture log;
  EXPECT_EQ(decideUser({}, std::nullopt).handle, "GUEST");
  EXPECT_TRUE(log.has("dropfile: NOT FOUND - using GUEST defaults; on Windows the door will use stdio and output "
                      "will appear locally on the BBS console, not to the user"));
}

// The comparison is exact, with no trimming or number parsing. Clearing the map then covers the
// unset variable, as distinct from the empty one.
TEST_F(StartupTest, EnvIsOneOnlyForExactlyOne) {
  for (auto [value, want] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"true", false}, {"01", false}, {"1 ", false}, {"", false}}) {
    vars_["VIDLARK_TEE"] = value;
    EXPECT_EQ(envIsOne(env(), "VIDLARK_TEE"), want) << value;
  }
  vars_.clear();
  EXPECT_FALSE(envIsOne(env(), "VIDLARK_TEE"));
}

// b is listed before a, so its win shows that list order decides, not the name. Both files are
// empty: existing is enough.
TEST_F(StartupTest, FindToolOrder) {
  std::string a = dir_.write("a-tool", "");
  std::string b = dir_.write("b-tool", "");
  // First existing, non-empty candidate wins; a missing one is skipped.
  EXPECT_EQ(proc::findTool("sh", {"", dir_.file("missing"), b, a}), b);
  // A directory counts: any successful status query does.
  EXPECT_EQ(proc::findTool("sh", {dir_.path()}), dir_.path());
  // No candidate: the search path.
  auto sh = proc::findTool("sh", {dir_.file("missing")});
  // Where sh lives differs between systems, so just the ending and an absolute path are required.
  EXPECT_TRUE(sh.ends_with("/sh")) << sh;
  EXPECT_TRUE(fs::path(sh).is_absolute());
  // Nowhere at all: the bare name.
  EXPECT_EQ(proc::findTool("vidlark-no-such-tool", {dir_.file("missing")}), "vidlark-no-such-tool");
}

}  // namespace
}  // namespace vidlark::app
