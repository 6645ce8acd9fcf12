// The built door's log lines name their node and process: node 0 until the
// door knows its node, then the dropfile's node or the command line's.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "e2e/door_process.h"
#include "test_util.h"

namespace vidlark::testing {
namespace {

TEST(LogEndToEnd, EveryLineNamesItsNodeAndProcess) {
  TempDir dir;
  std::string drop = dir.write("door32.sys", "0\n0\n38400\nMystic\n7\nReal Name\nNick\n100\n42\n1\n3\n");
  const struct {
    const char* name;
    std::vector<std::string> args;
    int node;
  } cases[] = {
      {"FromTheDropfile", {}, 3},
      {"FromTheCommandLine", {"-N9"}, 9},
      {"GuestWithoutADropfile", {"-L"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorProcess door(c.args, {"VIDLARK_SKIP_PROBE=1", "DOOR32=" + drop});
    door.closeInput();
    EXPECT_EQ(door.finish().code, 0);
    const std::string pid = std::to_string(door.proc->pid());
    static const std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} node (\d+) pid (\d+) (.*))");
    std::istringstream lines(door.logText());
    std::vector<int> nodes;
    bool seenStart = false;
    for (std::string l; std::getline(lines, l);) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, line)) << l;
      EXPECT_EQ(m[2], pid) << l;
      nodes.push_back(std::stoi(m[1]));
      if (m[3].str().starts_with("------- door start")) {
        seenStart = true;
        EXPECT_EQ(m[1], "0") << "before the dropfile is read";
      }
    }
    EXPECT_TRUE(seenStart);
    ASSERT_FALSE(nodes.empty());
    // 0 up to the caller record, the node from then on, to the last line.
    auto first = std::find(nodes.begin(), nodes.end(), c.node);
    ASSERT_NE(first, nodes.end()) << "no line names node " << c.node;
    EXPECT_TRUE(std::all_of(nodes.begin(), first, [](int n) { return n == 0; }));
    EXPECT_TRUE(std::all_of(first, nodes.end(), [&](int n) { return n == c.node; }));
    EXPECT_GT(nodes.end() - first, 3);
  }
}

}  // namespace
}  // namespace vidlark::testing
