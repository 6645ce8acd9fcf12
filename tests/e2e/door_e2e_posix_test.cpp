/*
 * Runs the built door as a child process on plain pipes and checks its exit status, its exact
 * output bytes and the log it leaves in a private temporary directory. Most tests follow one path:
 * start a DoorProcess, type or close its input or send a signal, call finish(), then inspect
 * output() and logText(). finish() comes before those checks because it waits for the exit and
 * joins the reader thread, so the captured output is complete. The last test drives a separate
 * probe program instead, to watch what a signal does to a registered child process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include "base/version.h"
#include "door_process.h"
#include "e2e/process_table.h"

namespace vidlark {
namespace {

using testing::DoorProcess;

// The door's last bytes: attributes reset, cursor shown, line wrap on, cursor to row 25 column 1,
// then a new line. Tests compare it with ends_with, so a single byte written after the restore
// fails them.
const std::string kRestore = "\033[0m\033[?25h\033[?7h\033[25;1H\r\n";

// From a shell: the text on standard output, exit 0, and nothing sent to a
// terminal or written to the log.
TEST(DoorEndToEnd, HelpAndVersionPrintAndExitWithoutTheTerminal) {
  struct Row {
    const char* arg;
    std::string starts;
  };
  for (const Row& r : {Row{"--version", "vidlark " + std::string(buildVersion()) + "\n"},
                       Row{"-V", "vidlark " + std::string(buildVersion()) + "\n"},
                       Row{"--help", "vidlark " + std::string(buildVersion()) + "\n"}}) {
    SCOPED_TRACE(r.arg);
    DoorProcess door({r.arg, "-L"}, {"VIDLARK_SKIP_PROBE=1"});
    auto st = door.finish();
    EXPECT_EQ(st.code, 0) << st.describe();
    const std::string out = door.output();
    EXPECT_TRUE(out.starts_with(r.starts)) << out;
    EXPECT_EQ(out.find('\033'), std::string::npos) << out;
    // Help goes on after the version line, so only its start is fixed; the version flags must
    // print that line and nothing more.
    if (std::string(r.arg) == "--help") EXPECT_NE(out.find("--dropfile=<path>"), std::string::npos) << out;
    else EXPECT_EQ(out, r.starts);
    EXPECT_FALSE(std::filesystem::exists(door.tmp.file("vidlark.log")));
  }
}

TEST(DoorEndToEnd, QuitAtThePromptEndsCleanlyAndLogsStartUp) {
  DoorProcess door({"-L"}, {"VIDLARK_SKIP_PROBE=1"});
  door.type("q\r");
  door.closeInput();
  auto st = door.finish();
  EXPECT_EQ(st.code, 0) << st.describe();
  EXPECT_TRUE(door.output().ends_with(kRestore)) << ::testing::PrintToString(door.output());

  std::string log = door.logText();
  // Matches a prefix such as "2031/05/06 07:08:09.123456 node 1 pid 42 ", with exactly six
  // fractional digits and a trailing blank.
  std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} node \d+ pid \d+ )";
  std::string logPath = door.tmp.file("vidlark.log");
  // The version and path are literal text inside a pattern, so their special characters get a
  // backslash first: "1.2" becomes "1\.2". Unescaped, a dot would match any character.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("(^|\n)" + stamp + "------- door start pid=" + std::to_string(door.proc->pid()) +
                      " version=" + std::regex_replace(buildVersion(), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                      " logpath=" + std::regex_replace(logPath, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                      " -------\n")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + R"(yt-dlp=\S+ \(version [^)]*\) ffmpeg=\S+\n)"))) << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex(stamp + "cli: -L/--local given - skipping dropfile search, using GUEST \\+ stdio\n")))
      << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(stamp + "stdin is not a terminal; skipping raw-mode setup\n")))
      << log;
  // Every line carries the stamp.
  std::istringstream lines(log);
  for (std::string l; std::getline(lines, l);) EXPECT_TRUE(std::regex_search(l, std::regex("^" + stamp))) << l;
}

// No quit command is typed: closing stdin alone must lead to the same restore and exit code as
// quitting.
TEST(DoorEndToEnd, EndOfInputEndsTheDoor) {
  DoorProcess door({"-L"}, {"VIDLARK_SKIP_PROBE=1"});
  door.closeInput();
  EXPECT_EQ(door.finish().code, 0);
  EXPECT_TRUE(door.output().ends_with(kRestore));
}

TEST(DoorEndToEnd, SigtermAtThePromptRestoresTheScreenAndExitsZero) {
  DoorProcess door({"-L"}, {"VIDLARK_SKIP_PROBE=1"});
  // Holds the signal back until start-up has reached the terminal setup. Stdin stays open
  // throughout, so the exit cannot be put down to end of input.
  ASSERT_TRUE(door.waitForLog("skipping raw-mode setup"));
  ::kill(door.proc->pid(), SIGTERM);
  auto st = door.finish();
  EXPECT_EQ(st.code, 0) << st.describe();
  // The signal lands while the TV is still being drawn: nothing may follow the restore.
  EXPECT_TRUE(door.output().ends_with(kRestore))
      << ::testing::PrintToString(door.output().substr(door.output().size() - std::min<std::size_t>(200, door.output().size())));
  EXPECT_TRUE(door.waitForLog("received signal terminated, killing active yt-dlp/ffmpeg and exiting\n"));
}

TEST(DoorEndToEnd, DropfileFromDoor32AndOverrides) {
  testing::TempDir dir;
  // One value per line: the second is the socket (1234), the seventh the handle, then security
  // level 100, 42 minutes, emulation 1 and node 3. The handle checked below is "Nick", not the
  // real name on the line before it.
  std::string drop = dir.write("door32.sys", "2\n1234\n38400\nMystic\n7\nReal Name\nNick\n100\n42\n1\n3\n");
  // -L is left out because it skips the dropfile search. Both overrides differ from the file's
  // values, so the log can show old and new side by side.
  DoorProcess door({"-N9", "--socket=0"}, {"VIDLARK_SKIP_PROBE=1", "DOOR32=" + drop});
  door.closeInput();
  EXPECT_EQ(door.finish().code, 0);
  std::string log = door.logText();
  EXPECT_NE(log.find("dropfile: from DOOR32 env = \"" + drop + "\""), std::string::npos) << log;
  EXPECT_NE(log.find("DOOR32.SYS: handle=\"Nick\" secLevel=100 time=42m emu=1 node=3"), std::string::npos);
  EXPECT_NE(log.find("cli: -N/--node overrides node 3 -> 9"), std::string::npos);
  EXPECT_NE(log.find("cli: -S/--socket overrides socket 1234 -> 0"), std::string::npos);
}

// "true" must not switch the tee on; only the exact value "1" creates the file.
TEST(DoorEndToEnd, TeeCopiesEveryByteOnlyForExactlyOne) {
  for (const char* value : {"1", "true"}) {
    DoorProcess door({"-L"}, {"VIDLARK_SKIP_PROBE=1", std::string("VIDLARK_TEE=") + value});
    door.type("quit\n");
    EXPECT_EQ(door.finish().code, 0);
    // Read after finish(), when the door has exited and the pipe is drained, so both copies are
    // final and can be compared byte for byte.
    auto tee = platform::readFile(door.tmp.file("vidlark.out"));
    if (std::string(value) == "1") {
      ASSERT_TRUE(tee);
      EXPECT_EQ(*tee, door.output());
      EXPECT_NE(door.logText().find("teeing stdout to " + door.tmp.file("vidlark.out")), std::string::npos);
    } else {
      EXPECT_FALSE(tee);
    }
  }
}

TEST(DoorEndToEnd, PlantedLinksAtTheLogAndTeeNamesAreNotFollowed) {
  testing::TempDir victims;
  std::string logVictim = victims.write("log-victim", "keep\n");
  std::string teeVictim = victims.write("tee-victim", "keep too\n");
  DoorProcess door({"-L"}, {"VIDLARK_SKIP_PROBE=1", "VIDLARK_TEE=1"});
  // The door may already have opened its log; what counts is that a link
  // planted before start is refused, so start a second door over the links.
  door.closeInput();
  // The first door must be gone before its files are replaced, or it could still be writing them.
  // Both names are then removed because create_symlink throws if the name already exists.
  door.finish();
  std::filesystem::remove(door.tmp.file("vidlark.log"));
  std::filesystem::remove(door.tmp.file("vidlark.out"));
  std::filesystem::create_symlink(logVictim, door.tmp.file("vidlark.log"));
  std::filesystem::create_symlink(teeVictim, door.tmp.file("vidlark.out"));

  platform::SpawnOptions o;
  o.argv = {VIDLARK_DOOR_BIN, "-L"};
  o.stdoutMode = platform::StdoutMode::null;
  // The same TMPDIR as the first door, so the second one's log and tee names are the planted
  // links.
  o.env = {"TMPDIR=" + door.tmp.path(), "HOME=" + door.tmp.path(), "VIDLARK_SKIP_PROBE=1", "VIDLARK_TEE=1"};
  auto second = platform::Process::start(o);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)->wait().code, 0);
  // Unchanged contents show that the second door neither truncated nor appended to the link
  // targets.
  EXPECT_EQ(*platform::readFile(logVictim), "keep\n");
  EXPECT_EQ(*platform::readFile(teeVictim), "keep too\n");
}

TEST(SignalWatcherEndToEnd, SignalKillsRegisteredChildrenAndExitsZero) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    platform::SpawnOptions o;
    o.argv = {VIDLARK_SIGNAL_PROBE_BIN};
    o.stdinMode = platform::StdinMode::pipe;
    o.stdoutMode = platform::StdoutMode::pipe;
    auto probe = platform::Process::start(o);
    ASSERT_TRUE(probe);
    // Holding the write end keeps the probe's stdin from reaching end of file, so its exit comes
    // from the signal.
    platform::Handle keepOpen = (*probe)->takeStdin();
    platform::HandleReader out((*probe)->takeStdout());
    std::string text;
    std::uint8_t buf[256];
    // A pipe may deliver the first line in pieces, so reading goes on until the newline. That line
    // starts with the child's pid, and stoi ignores whatever follows the digits.
    while (text.find('\n') == std::string::npos) {
      auto n = out.read(buf);
      ASSERT_TRUE(n);
      text.append(reinterpret_cast<const char*>(buf), *n);
    }
    int child = std::stoi(text);
    ::kill((*probe)->pid(), sig);
    // Drains the pipe until a read fails, which marks its end, so text holds whatever the probe
    // printed after the signal.
    for (;;) {
      auto n = out.read(buf);
      if (!n) break;
      text.append(reinterpret_cast<const char*>(buf), *n);
    }
    EXPECT_EQ((*probe)->wait().code, 0) << sig;
    EXPECT_NE(text.find("restored\n"), std::string::npos) << sig;
    // Killed: gone, or a zombie waiting for whoever inherited it.
    char state = 'S';
    // The child's death may become visible only after the probe's own exit, so its state is
    // polled. The lambda stores each state it sees, and the failure message reports the last one.
    EXPECT_TRUE(testing::eventually([&] {
      state = testing::stateAndParent(child).first;
      return state == '\0' || state == 'Z';
    })) << "child " << child << " still in state " << state;
  }
}

}  // namespace
}  // namespace vidlark
