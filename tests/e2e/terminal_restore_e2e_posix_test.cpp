// Every way the door ends gives the caller's terminal back as a terminal
// starts: autowrap on, mouse reporting off, cursor shown, colours reset, and
// nothing written after that. The built door on a pty (pipes for the
// hang-up, which takes the pty's output with it), with a stand-in yt-dlp
// that hands over a local clip for the endings during a playback.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "e2e/door_process.h"
#include "e2e/pty_session.h"
#include "e2e/terminal_bytes.h"
#include "e2e/terminal_modes.h"
#include "platform/process.h"
#include "test_util.h"

namespace vidlark {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::kMouseOff;
using testing::kMouseOn;
using testing::kProbeQueries;
using testing::kRestore;

// The opening of a sixel picture with its DCS parameters. The tests take it in the output as the
// sign that a playback has begun to draw.
constexpr std::string_view kFrame = "\033P0;0;8q";

// The terminal state the whole output leaves; empty when all is as it was.
std::string leftChanged(std::string_view out) {
  testing::TerminalModes t;
  t.feed(out);
  std::string s;
  // Modes come first in ascending number, then SGR values, with the separator before each entry
  // but the first, so modes 1000 and 1006 left on give "?1000 on, ?1006 on".
  for (const auto& d : t.leftChanged()) s += (s.empty() ? "" : ", ") + d;
  return s;
}

// noSixel and tooSmall end at a notice after the terminal probe; the other endings skip the probe
// and start from the running door.
enum class Ending { quit, quitAfterPlayback, ctrlC, idle, sighup, sigterm, sigint, sigtermWhilePlaying, noSixel, tooSmall };

struct EndingRow {
  const char* name;
  Ending ending;
};

// Runs the door on a pty once per ending. The rows share one home directory with the clip, the
// library and the yt-dlp script in it, since making the clip takes an ffmpeg run.
class TerminalRestoreEndToEnd : public ::testing::TestWithParam<EndingRow> {
 protected:
  // Builds the shared home once, before the first row. The clip lasts two seconds, so the row that
  // waits for a playback to finish is not held up long.
  static void SetUpTestSuite() {
    home_ = new testing::TempDir;
    fs::create_directories(home_->file(".local/bin"));
    auto made = platform::runToEnd({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v", "libx264", "-pix_fmt",
                                    "yuv420p", "-f", "mpegts", home_->file("clip.ts")});
    ASSERT_TRUE(made && made->status.success());
    home_->write("streams.json", R"([{"title": "Saved clip", "url": "https://example.org/saved"}])");
    // The script puts a blank on both sides of its arguments, so each pattern matches an option as
    // a whole word, even the first or last one. For -o it replaces itself with cat, which writes
    // the clip to standard output.
    std::string script = home_->file(".local/bin/yt-dlp");
    std::ofstream(script) << "#!/bin/sh\n"
                          << "case \" $* \" in\n"
                          << "  *' --version '*) echo 2099.01.01 ;;\n"
                          << "  *' --skip-download '*) echo 'A Title' ;;\n"
                          << "  *' -o '*) exec cat '" << home_->file("clip.ts") << "' ;;\n"
                          << "esac\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }

  // A null idle leaves the idle limit unset; "0.02" sets it to 0.02 minutes, which is 1.2 seconds.
  static std::vector<std::string> env(bool probe, const char* idle = nullptr) {
    std::vector<std::string> e{"HOME=" + home_->path(), "VIDLARK_LIBRARY_PATH=" + home_->file("streams.json")};
    if (!probe) e.push_back("VIDLARK_SKIP_PROBE=1");
    if (idle) e.push_back(std::string("VIDLARK_IDLE_MINUTES=") + idle);
    return e;
  }

  static testing::TempDir* home_;
};

testing::TempDir* TerminalRestoreEndToEnd::home_ = nullptr;

TEST_P(TerminalRestoreEndToEnd, TheTerminalComesBackAsItWas) {
  const Ending e = GetParam().ending;
  const bool probe = e == Ending::noSixel || e == Ending::tooSmall;
  testing::PtySession door({"-L"}, env(probe, e == Ending::idle ? "0.02" : nullptr));
  if (probe) {
    // The answers are written only once the queries have been seen, as a terminal would send them.
    ASSERT_TRUE(door.waitFor(kProbeQueries, 60s));
    // xterm's DA1 without sixel, or with sixel at 60 x 20.
    if (e == Ending::noSixel) door.write("\033[?63;1;2;6;9;15;16;22;28c");
    else door.write("\033[1;2R\033[20;60R\033[?63;1;2;4;6;9;15;16;22;28c");
    // The size notice is broken across two screen lines, so the text to wait for has a CR LF
    // inside it.
    auto shown = door.waitFor(e == Ending::noSixel ? "Your terminal does not support Sixel" : "yours is\r\n60 x 20.", 60s);
    ASSERT_TRUE(shown) << quote(door.output()) << door.log();
    door.write("\r");
  } else {
    // Mouse reporting is on from here, so each ending below has at least that to undo, and an
    // ending that restored nothing would be caught.
    ASSERT_TRUE(door.waitFor(kMouseOn, 60s)) << door.log();
    std::size_t from = door.output().size();
    switch (e) {
      case Ending::quit:
        door.write("q\r");
        break;
      case Ending::ctrlC:
        door.write("\x03");
        break;
      case Ending::quitAfterPlayback: {
        door.write("\033[B");
        // Each wait starts at the offset the one before it returned: the frame, then the idle
        // picture, then the prompt. A prompt drawn before the playback therefore cannot let the q
        // through early.
        auto frame = door.waitFor(kFrame, 60s, from);
        ASSERT_TRUE(frame) << door.log();
        auto idle = door.waitFor("NO SIGNAL", 60s, *frame);
        ASSERT_TRUE(idle) << door.log();
        ASSERT_TRUE(door.waitFor("SEARCH / URL", 60s, *idle));
        door.write("q\r");
        break;
      }
      case Ending::idle:
        break;  // the door ends by itself
      case Ending::sighup:
        ASSERT_EQ(::kill(door.pid(), SIGHUP), 0);
        break;
      case Ending::sigterm:
        ASSERT_EQ(::kill(door.pid(), SIGTERM), 0);
        break;
      case Ending::sigint:
        ASSERT_EQ(::kill(door.pid(), SIGINT), 0);
        break;
      case Ending::sigtermWhilePlaying:
        door.write("\033[B");
        ASSERT_TRUE(door.waitFor(kFrame, 60s, from)) << door.log();
        ASSERT_EQ(::kill(door.pid(), SIGTERM), 0);
        break;
      default:
        break;
    }
  }
  auto st = door.waitExit(60s);
  ASSERT_TRUE(st) << door.log();
  // Code 0 is wanted for the signals too, so the door has to catch them and leave by an ordinary
  // exit.
  EXPECT_EQ(st->code, 0);
  // The last bytes can still be in the pty when the process is gone, so the output is judged only
  // after it has closed.
  ASSERT_TRUE(door.waitOutputClosed(30s));
  const std::string out = door.output();
  // The tail shown on failure starts at the size minus the smaller of the size and 300: 1000 bytes
  // give offset 700, 120 bytes give 0, so the subtraction cannot wrap.
  EXPECT_EQ(leftChanged(out), "") << quote(out.substr(out.size() - std::min<std::size_t>(out.size(), 300)));
  // Stricter than the check above: plain text after the restore changes no mode and would pass
  // there, but fails here.
  EXPECT_TRUE(out.ends_with(kRestore)) << "nothing follows the restore: "
                                       << quote(out.substr(out.size() - std::min<std::size_t>(out.size(), 300)));
}

// gtest builds each test's name from the row's name, so the names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Endings, TerminalRestoreEndToEnd,
    ::testing::Values(EndingRow{"Quit", Ending::quit}, EndingRow{"QuitAfterPlayback", Ending::quitAfterPlayback},
                      EndingRow{"CtrlC", Ending::ctrlC}, EndingRow{"Idle", Ending::idle},
                      EndingRow{"SIGHUP", Ending::sighup}, EndingRow{"SIGTERM", Ending::sigterm},
                      EndingRow{"SIGINT", Ending::sigint}, EndingRow{"SIGTERMWhilePlaying", Ending::sigtermWhilePlaying},
                      EndingRow{"NoSixel", Ending::noSixel}, EndingRow{"TooSmall", Ending::tooSmall}),
    [](const auto& info) { return std::string(info.param.name); });

// A hang-up: the caller's input ends (the BBS closed it) while the door's
// output still reaches the BBS, at the prompt and during a playback.
TEST(TerminalRestoreHangUpEndToEnd, InputEndAtThePromptAndDuringAPlayback) {
  for (bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "playing" : "at the prompt");
    testing::TempDir home;
    fs::create_directories(home.file(".local/bin"));
    // Twenty seconds here against two above: the clip must still be running when the input is
    // closed.
    auto made = platform::runToEnd({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                    "testsrc2=size=320x240:rate=25", "-t", "20", "-c:v", "libx264", "-pix_fmt",
                                    "yuv420p", "-f", "mpegts", home.file("clip.ts")});
    ASSERT_TRUE(made && made->status.success());
    home.write("streams.json", R"([{"title": "Saved clip", "url": "https://example.org/saved"}])");
    std::ofstream(home.file(".local/bin/yt-dlp")) << "#!/bin/sh\ncase \" $* \" in\n"
                                                  << "  *' --version '*) echo 2099.01.01 ;;\n"
                                                  << "  *' -o '*) exec cat '" << home.file("clip.ts") << "' ;;\n"
                                                  << "esac\n";
    fs::permissions(home.file(".local/bin/yt-dlp"), fs::perms::owner_all);
    testing::DoorProcess door({"-L"}, {"HOME=" + home.path(), "VIDLARK_SKIP_PROBE=1",
                                       "VIDLARK_LIBRARY_PATH=" + home.file("streams.json")});
    ASSERT_TRUE(door.waitForLog("skipping raw-mode setup"));
    if (playing) {
      door.type("\033[B");
      // Polls for up to 60 s; the assertion after the loop tells a frame from a timeout.
      auto until = std::chrono::steady_clock::now() + 60s;
      while (door.output().find(kFrame) == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
      ASSERT_NE(door.output().find(kFrame), std::string::npos) << door.logText();
    }
    door.closeInput();
    EXPECT_EQ(door.finish().code, 0);
    const std::string out = door.output();
    EXPECT_EQ(leftChanged(out), "") << quote(out.substr(out.size() - std::min<std::size_t>(out.size(), 300)));
    EXPECT_TRUE(out.ends_with(std::string(kMouseOff) + std::string(kRestore)))
        << quote(out.substr(out.size() - std::min<std::size_t>(out.size(), 300)));
  }
}

// The model itself: what it counts as left changed.
TEST(TerminalModesTest, Table) {
  struct Row {
    std::string bytes, want;
  };
  // Two rows lean on details of the SGR parsing. In "38;5;200" the arguments after 38 are skipped,
  // so the 5 is not taken for blink and 39 clears everything. In "1;44" followed by 22, only the
  // bold goes and 44 is left.
  const std::vector<Row> rows = {
      {"", ""},
      {"\033[?7l", "?7 off"},
      {"\033[?7l\033[?7h", ""},
      {"\033[?25l", "?25 off"},
      {"\033[?1000h\033[?1006h", "?1000 on, ?1006 on"},
      {"\033[?1000h\033[?1006h\033[?1006l\033[?1000l", ""},
      {"\033[?1000;1006h", "?1000 on, ?1006 on"},
      {"\033[93mtext", "SGR 93"},
      {"\033[1;93m\033[0m", ""},
      {"\033[1;44m\033[22m", "SGR 44"},
      {"\033[5m\033[25m", ""},
      {"\033[38;5;200m\033[39m", ""},
      {"\033[93m\033[m", ""},
      {"\033P0;0;8q\"1;1;2;2#1~\033\\", ""},
      {"\033P0;0;8q\033[?7l", "?7 off"},  // an ESC aborts a string
      {"\033]0;title\a\033[?25l", "?25 off"},
      {"\033[?7l\033[?1000h\033[31m\033c", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(leftChanged(r.bytes), r.want) << quote(r.bytes);
}

}  // namespace
}  // namespace vidlark
