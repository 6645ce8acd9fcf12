// What callers paste at the main prompt, through a pty to the real door: a
// link longer than the 50-column field reaches yt-dlp whole, and an 11-letter
// word is searched rather than played as a video ID. A stand-in yt-dlp
// records its arguments, one a line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "platform/file.h"
#include "pty_session.h"
#include "screen/screen_model.h"
#include "test_util.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class PromptPasteEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_.file(".local/bin"));
    auto made = platform::runToEnd({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=320x240:rate=25", "-t", "1", "-c:v", "libx264", "-pix_fmt",
                                    "yuv420p", "-f", "mpegts", home_.file("clip.ts")});
    ASSERT_TRUE(made && made->status.success());
    home_.write("search.txt", "aaaaaaaaaaa\tFirst hit\t61\tSomeone\n");
    std::string script = home_.file(".local/bin/yt-dlp");
    std::string d = home_.path();
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\n' \"$@\" >> '" << d << "/calls'; echo --- >> '" << d << "/calls'\n"
                          << "case \" $* \" in\n"
                          << "  *' --version '*) echo 2099.01.01 ;;\n"
                          << "  *' --flat-playlist '*) cat '" << d << "/search.txt' ;;\n"
                          << "  *' --skip-download '*) echo 'A Title' ;;\n"
                          << "  *' -o '*) exec cat '" << d << "/clip.ts' ;;\n"
                          << "esac\n";
    fs::permissions(script, fs::perms::owner_all);
    std::string drop = home_.write("door32.sys", "0\n0\n38400\nBBS\n1\nReal\nCaller\n10\n60\n1\n2\n");
    door_ = std::make_unique<testing::PtySession>(
        std::vector<std::string>{}, std::vector<std::string>{"HOME=" + home_.path(), "DOOR32=" + drop,
                                                             "VIDLARK_SKIP_PROBE=1",
                                                             "VIDLARK_LIBRARY_PATH=" + home_.file("streams.json")});
    ASSERT_TRUE(door_->waitFor("SEARCH / URL", 60s));
  }

  std::string calls() const { return platform::readFile(home_.file("calls")).value_or(""); }

  void quit() {
    door_->write("q\r");
    auto st = door_->waitExit(60s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, 0);
  }

  testing::TempDir home_;
  std::unique_ptr<testing::PtySession> door_;
};

TEST_F(PromptPasteEndToEnd, LongPastedLinkReachesYtdlpWhole) {
  const std::string link =
      "https://www.youtube.com/watch?v=dQw4w9WgXcQ&list=PLx0sYbCqOb8TBPRdmBHs5Iftvv9TPboYG";
  ASSERT_EQ(link.size(), 83u);
  const std::size_t from = door_->output().size();
  door_->write(link + "\r");
  auto frame = door_->waitFor("\033P0;0;8q", 60s, from);
  ASSERT_TRUE(frame) << door_->log() << calls();
  ASSERT_TRUE(door_->waitFor("SEARCH / URL", 60s, *frame));
  EXPECT_NE(calls().find("-o\n-\n" + link + "\n"), std::string::npos) << calls();

  // The echo stayed inside the field (columns 20-69) until the line editor
  // hid the cursor at Enter; playback draws on that row afterwards.
  const std::string out = door_->output();
  const std::size_t edited = out.find("\033[?25l", from);
  ASSERT_NE(edited, std::string::npos);
  testing::ScreenModel before(80, 25, false), after(80, 25, false);
  before.feed(std::string_view(out).substr(0, from));
  after.feed(std::string_view(out).substr(0, edited));
  for (int col = 70; col <= 80; ++col)
    EXPECT_EQ(after.writes(25, col), before.writes(25, col)) << "column " << col << quote(out.substr(from, edited - from));
  quit();
}

TEST_F(PromptPasteEndToEnd, ElevenLetterWordIsSearched) {
  door_->write("photography\r");
  ASSERT_TRUE(door_->waitFor("First hit", 60s)) << door_->log() << calls();
  EXPECT_NE(calls().find("ytsearch10:photography\n"), std::string::npos) << calls();
  EXPECT_EQ(calls().find("watch?v=photography"), std::string::npos) << calls();
  door_->write("q");  // back out of the channel guide
  ASSERT_TRUE(door_->waitFor("SEARCH / URL", 60s, door_->output().rfind("First hit")));
  quit();
}

}  // namespace
}  // namespace vidlark
