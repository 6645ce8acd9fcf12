// The built door given files it must not read as such: /dev/zero, a FIFO
// without a writer and a directory, named as the dropfile (-D, a bare
// argument, DOOR32) and as the library. Each time the door carries on with
// the fallback (the guest caller; an empty library), logs why, shows the
// caller nothing but its own screens, and still ends on Ctrl-C with status 0.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/text.h"
#include "e2e/pty_session.h"
#include "e2e/scripted_syncterm.h"
#include "test_util.h"

namespace vidlark::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

enum class Bad { devZero, fifo, directory };
enum class Named { dashD, bareArgument, door32Variable, libraryVariable };

struct BadFileRow {
  Bad bad;
  Named named;
};

std::string rowName(const ::testing::TestParamInfo<BadFileRow>& info) {
  static const char* bads[] = {"DevZero", "Fifo", "Directory"};
  static const char* nameds[] = {"AsDashD", "AsBareArgument", "AsDoor32", "AsLibrary"};
  return std::string(bads[static_cast<int>(info.param.bad)]) + nameds[static_cast<int>(info.param.named)];
}

class BadFileEndToEnd : public ::testing::TestWithParam<BadFileRow> {
 protected:
  // The bad file under the name the door would look for.
  std::string makeBad(Bad bad, const std::string& name) {
    switch (bad) {
      case Bad::devZero: return "/dev/zero";
      case Bad::fifo: {
        std::string p = files_.file(name);
        EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
        return p;
      }
      case Bad::directory: {
        std::string p = files_.file(name);
        fs::create_directory(p);
        return p;
      }
    }
    return {};
  }

  TempDir files_;
};

TEST_P(BadFileEndToEnd, FallsBackLogsAndStillEndsOnCtrlC) {
  const BadFileRow& row = GetParam();
  const bool library = row.named == Named::libraryVariable;
  const std::string bad = makeBad(row.bad, library ? "streams.json" : "door32.sys");
  const std::string goodDrop = files_.write("good.sys", "0\n0\n38400\nBBS\n1\nReal\nCaller\n95\n60\n1\n2\n");

  std::vector<std::string> args;
  std::vector<std::string> env = {"VIDLARK_LIBRARY_PATH=" + (library ? bad : files_.file("no-library.json"))};
  switch (row.named) {
    case Named::dashD: args.push_back("-D" + bad); break;
    case Named::bareArgument: args.push_back(bad); break;
    case Named::door32Variable: env.push_back("DOOR32=" + bad); break;
    case Named::libraryVariable: env.push_back("DOOR32=" + goodDrop); break;
  }
  PtySession door(args, env);
  answerProbes(door, wavOnlyReports(), false);
  ASSERT_TRUE(door.waitFor(kPrompt, 1s)) << door.log() << "\n" << door.stderrText();

  if (library) {
    EXPECT_NE(door.output().find("Caller"), std::string::npos) << "the dropfile beside it is read as usual";
    std::size_t from = door.output().size();
    door.write("l\r");
    // Not an empty library: the caller is told it cannot be read.
    ASSERT_TRUE(door.waitFor("the stream library cannot be read just now", 30s, from)) << door.log();
    EXPECT_NE(door.log().find("library: read " + bad + " failed: read " + bad + ": not a regular file ("),
              std::string::npos)
        << door.log();
    from = door.output().size();
    door.write("\r");
    ASSERT_TRUE(door.waitFor(kPrompt, 30s, from)) << door.log();
  } else {
    EXPECT_NE(door.output().find("GUEST"), std::string::npos);
    std::string log = door.log();
    EXPECT_NE(log.find("dropfile: load \"" + bad + "\" failed: read " + bad + ": not a regular file ("),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" - using GUEST defaults"), std::string::npos) << log;
  }

  door.write("\x03");
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st) << "the door does not end on Ctrl-C\n" << door.log();
  EXPECT_EQ(st->code, 0) << door.stderrText();
  EXPECT_EQ(st->signal, 0);

  // Only the door's own screens: no bytes of the file, no path, no error
  // text, no abort message on either stream.
  ASSERT_TRUE(door.waitOutputClosed(30s));
  const std::string shown = door.output();
  EXPECT_EQ(shown.find('\0'), std::string::npos);
  EXPECT_EQ(shown.find(bad), std::string::npos);
  for (const char* text : {"regular file", "terminate", "bad_alloc", "what()"}) {
    EXPECT_EQ(shown.find(text), std::string::npos) << text;
    EXPECT_EQ(door.stderrText().find(text), std::string::npos) << text << "\n" << door.stderrText();
  }
}

std::vector<BadFileRow> everyPair() {
  std::vector<BadFileRow> rows;
  for (Bad b : {Bad::devZero, Bad::fifo, Bad::directory})
    for (Named n : {Named::dashD, Named::bareArgument, Named::door32Variable, Named::libraryVariable})
      rows.push_back({b, n});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Files, BadFileEndToEnd, ::testing::ValuesIn(everyPair()), rowName);

}  // namespace
}  // namespace vidlark::testing
