// The whole prompt loop driven through a pty, with a stand-in yt-dlp that
// answers searches and title lookups from fixtures and "downloads" a local
// clip, recording every call.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "platform/file.h"
#include "pty_session.h"
#include "test_util.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives the built door on a pty from inside a private home directory. Set-up leaves a one-second
// clip, a search fixture and a fake yt-dlp there, then start() launches the door with a chosen
// security level and returns it waiting at its main prompt. The tests type keys, wait for text at
// or after a known output offset, and then check what reached yt-dlp through calls() and what was
// saved through library(). The fixture files are read when the script runs, so a test can replace
// them before the door searches.
class PromptEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.file(".local/bin"));
    // MPEG-TS can be read from a pipe without seeking, which matters because the fake yt-dlp
    // delivers the clip by writing it to standard output. The machine running the tests needs a
    // real ffmpeg with libx264.
    auto made = platform::runToEnd({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=320x240:rate=25", "-t", "1", "-c:v", "libx264", "-pix_fmt",
                                    "yuv420p", "-f", "mpegts", home_.file("clip.ts")});
    ASSERT_TRUE(made && made->status.success());
    home_.write("search.txt",
                "aaaaaaaaaaa\tFirst hit\t61\tSomeone\nbbbbbbbbbbb\tSecond hit\t212.7\tElse\n");
    std::string script = home_.file(".local/bin/yt-dlp");
    std::string d = home_.path();
    // Each call is logged as one argument per line, closed by "---", so a test can match
    // neighbouring arguments as consecutive lines. The spaces around $* let a pattern match an
    // option in first or last place too. The first matching branch wins, so "-o" serves only calls
    // that none of the patterns above took. The stream is a temporary, so the file is written and
    // closed when this statement ends, before the script can be run.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\n' \"$@\" >> '" << d << "/calls'; echo --- >> '" << d << "/calls'\n"
                          << "case \" $* \" in\n"
                          << "  *' --version '*) echo 2099.01.01 ;;\n"
                          << "  *' --flat-playlist '*) cat '" << d << "/search.txt' ;;\n"
                          << "  *' --skip-download '*) echo 'A Title' ;;\n"
                          << "  *' -o '*) exec cat '" << d << "/clip.ts' ;;\n"
                          << "esac\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  std::unique_ptr<testing::PtySession> start(int secLevel, std::vector<std::string> extra = {}) {
    // The security level is the eighth line of the drop file; the 60 after it is the time left in
    // minutes.
    std::string drop = home_.write("door32.sys", "0\n0\n38400\nBBS\n1\nReal\nCaller\n" + std::to_string(secLevel) +
                                                     "\n60\n1\n2\n");
    std::vector<std::string> env{"HOME=" + home_.path(), "DOOR32=" + drop, "VIDLARK_SKIP_PROBE=1",
                                 "VIDLARK_LIBRARY_PATH=" + home_.file("streams.json")};
    env.insert(env.end(), extra.begin(), extra.end());
    auto door = std::make_unique<testing::PtySession>(std::vector<std::string>{}, env);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return the door.
    EXPECT_TRUE(door->waitFor("SEARCH / URL", 60s));
    return door;
  }

  std::string calls() const { return platform::readFile(home_.file("calls")).value_or(""); }
  // "(none)" tells a library that was never written from an emptied one, which reads "[]"; the
  // refusal and delete tests depend on that difference.
  std::string library() const { return platform::readFile(home_.file("streams.json")).value_or("(none)"); }

  // Writes keys that start a clip, then waits for a frame and the idle TV
  // after it. Offsets into the output are taken before writing: the door's
  // answer can come in before write() returns.
  static void playWith(testing::PtySession& door, std::string_view keys) {
    std::size_t from = door.output().size();
    door.write(keys);
    // The string opens a sixel image. Its offset is the starting point for the two waits below, so
    // the idle screen and prompt drawn before the keys were sent cannot satisfy them.
    auto frame = door.waitFor("\033P0;0;8q", 60s, from);
    ASSERT_TRUE(frame) << door.log();
    ASSERT_TRUE(door.waitFor("NO SIGNAL", 60s, *frame)) << door.log();
    ASSERT_TRUE(door.waitFor("SEARCH / URL", 60s, *frame));
  }

  testing::TempDir home_;
};

TEST_F(PromptEndToEnd, SearchPickPlaysTheWatchURL) {
  auto door = start(10);
  door->write("lofi cats\r");
  ASSERT_TRUE(door->waitFor("Second hit", 60s)) << door->log() << calls();
  ASSERT_TRUE(door->waitFor("First hit", 1s));
  // The digit picks a row without Enter: 2 is the second fixture line, whose ID is bbbbbbbbbbb.
  playWith(*door, "2");
  EXPECT_NE(calls().find("ytsearch10:lofi cats\n"), std::string::npos) << calls();
  // Matching three consecutive lines shows that the URL directly follows "-o -", so a search or
  // title lookup cannot pass for the download.
  EXPECT_NE(calls().find("-o\n-\nhttps://www.youtube.com/watch?v=bbbbbbbbbbb\n"), std::string::npos) << calls();
  door->write("q\r");
  auto st = door->waitExit(60s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
}

// A caller on a UTF-8 terminal searches in any language: the phrase reaches
// yt-dlp as the UTF-8 it was typed in, and the hits' titles keep their letters.
TEST_F(PromptEndToEnd, ASearchInAnyLanguageReachesYtdlpAsUtf8) {
  // Replaces the fixture from SetUp with a title mixing Greek letters and an accented Latin one,
  // all multi-byte in UTF-8.
  home_.write("search.txt", "aaaaaaaaaaa\t\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 caf\xc3\xa9\t61\tSomeone\n");
  auto door = start(10, {"VIDLARK_CHARSET=utf8"});
  std::size_t from = door->output().size();
  door->write("caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac\r");
  // The echo, as typed.
  ASSERT_TRUE(door->waitFor("caf\xc3\xa9", 30s, from)) << quote(door->output(from));
  ASSERT_TRUE(door->waitFor("\xce\x9a\xce\xb1\xce\xbb\xce\xb7\xce\xbc\xce\xad\xcf\x81\xce\xb1 caf\xc3\xa9", 60s, from))
      << quote(door->output(from)) << door->log();
  EXPECT_NE(calls().find("ytsearch10:caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac\n"), std::string::npos) << calls();
  EXPECT_EQ(door->output(from).find('\x01'), std::string::npos) << "the writer's marks never reach the caller";
  door->write("q");
  ASSERT_TRUE(door->waitFor("SEARCH / URL", 30s, from));
  door->write("q\r");
  auto st = door->waitExit(60s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
}

TEST_F(PromptEndToEnd, EditLevelCallerAddsStepsRenamesRepointsAndDeletes) {
  // 90 is the lowest level allowed to edit; the refusal test below uses 89, so the pair pins the
  // boundary.
  auto door = start(90);
  door->write("a\r");
  ASSERT_TRUE(door->waitFor("ADD: paste URL or video ID", 30s));
  door->write("https://example.org/one\r");
  // Searching from the last "ADD:" skips the prompt drawn at start-up, so this waits for the one
  // that returns after the entry is saved.
  ASSERT_TRUE(door->waitFor("SEARCH / URL", 60s, door->output().rfind("ADD:")));
  EXPECT_NE(library().find("\"url\": \"https://example.org/one\""), std::string::npos) << library();
  // The title was not typed: it is the script's answer to the --skip-download lookup.
  EXPECT_NE(library().find("\"title\": \"A Title\""), std::string::npos) << library();

  playWith(*door, "\033[B");  // channel down: entry 0
  playWith(*door, "\033[<0;68;8M");  // a click on channel up: the last entry, the same one
  // Counts the downloads of this link. The title lookup made while adding it also names the URL
  // but lacks "-o -" just before it, so the two plays give exactly 2.
  std::string c = calls();
  std::size_t plays = 0;
  for (auto p = c.find("-o\n-\nhttps://example.org/one\n"); p != std::string::npos;
       p = c.find("-o\n-\nhttps://example.org/one\n", p + 1))
    ++plays;
  EXPECT_EQ(plays, 2u);

  std::size_t from = door->output().size();
  door->write("e\r");
  ASSERT_TRUE(door->waitFor("A Title", 30s, from)) << door->log() << quote(door->output(from));
  door->write("1");
  ASSERT_TRUE(door->waitFor("[D]elete [R]ename [U]RL, else=cancel", 30s, from));
  door->write("r\r");
  ASSERT_TRUE(door->waitFor("NEW TITLE", 30s));
  door->write("Renamed\r");
  ASSERT_TRUE(door->waitFor("SEARCH / URL", 60s, door->output().rfind("NEW TITLE")));
  EXPECT_NE(library().find("\"title\": \"Renamed\""), std::string::npos) << library();

  // Taken afresh for every round of editing, so that titles and menus left in the output by the
  // previous round do not match.
  from = door->output().size();
  door->write("e\r");
  ASSERT_TRUE(door->waitFor("Renamed", 30s, from)) << door->log() << quote(door->output(from));
  door->write("1");
  ASSERT_TRUE(door->waitFor("[D]elete [R]ename [U]RL, else=cancel", 30s, from));
  door->write("u\r");
  ASSERT_TRUE(door->waitFor("NEW URL or video ID", 30s, from));
  door->write("https://example.org/two\r");
  ASSERT_TRUE(door->waitFor("SEARCH / URL", 60s, door->output().rfind("NEW URL")));
  EXPECT_NE(library().find("\"url\": \"https://example.org/two\""), std::string::npos) << library();
  EXPECT_NE(library().find("\"title\": \"A Title\""), std::string::npos) << library();

  from = door->output().size();
  door->write("e\r");
  // a new URL brings its own title
  ASSERT_TRUE(door->waitFor("A Title", 30s, from)) << door->log() << quote(door->output(from));
  door->write("1");
  ASSERT_TRUE(door->waitFor("[D]elete [R]ename [U]RL, else=cancel", 30s, from));
  door->write("d\r");
  ASSERT_TRUE(door->waitFor("SEARCH / URL", 60s, door->output().rfind("[D]elete")));
  // Compares the whole file: deleting the only entry leaves an empty list, not a missing file.
  EXPECT_EQ(library(), "[]");

  door->write("\x03");  // Ctrl-C at the prompt ends the door
  auto st = door->waitExit(60s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
}

TEST_F(PromptEndToEnd, CallerBelowTheEditLevelIsRefused) {
  auto door = start(89);
  door->write("add\r");
  ASSERT_TRUE(door->waitFor("you don't have permission to add library entries", 30s));
  // One key dismisses the notice. The wait before it matters, since a key sent earlier could land
  // in the prompt's line instead.
  door->write("x");
  door->write("e\r");
  ASSERT_TRUE(door->waitFor("you don't have permission to edit library entries", 30s));
  door->write("x");
  door->write("quit\r");
  auto st = door->waitExit(60s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->code, 0);
  EXPECT_NE(door->log().find("library: add denied - secLevel=89, need 90 (VIDLARK_LIBRARY_EDIT_SECLEVEL)"),
            std::string::npos);
  // Neither refused command created the library file.
  EXPECT_EQ(library(), "(none)");
}

}  // namespace
}  // namespace vidlark
