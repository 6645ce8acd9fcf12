/*
 * Runs SetupDriver with its dependencies replaced by fakes and checks what it leaves behind: the
 * exit status, the ordered list of calls, the number of waits for Enter and the text shown. Each
 * test sets the outcomes it wants in a Fakes object, hands deps() to a driver and calls run(). The
 * fakes write back into that same object, so it has to outlive the driver. Three tests cover a
 * Windows run that succeeds, partly fails or ends early; the last covers Linux, whose deps differ
 * by linuxInstallDir and machine.
 */
#include "driver.h"

#include <gtest/gtest.h>

#include "base/version.h"

#include <mutex>

#include "capture_writer.h"

namespace vidlark::setup {
namespace {

using testing::Capture;

// Records which step ran with which arguments, and fails the steps it is told to.
struct Fakes {
  Capture out;
  // Holds only the directory change and the three install steps; asking for the program's path,
  // the Windows version or Enter leaves no entry here.
  std::vector<std::string> calls;
  int enters = 0;
  bool win7 = false;
  Result<std::string> self = std::string("/opt/bbs/doors/vidlark/vidlark-setup");
  // A default Status counts as success, so a test assigns only the outcomes that should fail.
  Status chdir;
  Status ytdlp, quickjs, conf;

  // The lambdas capture this and read the fields when called, so a result set after deps() still
  // takes effect. Copying or moving the Fakes afterwards would leave them pointing at the old
  // object.
  DriverDeps deps() {
    DriverDeps d;
    d.out = &out;
    d.waitForEnter = [this] { ++enters; };
    d.selfPath = [this] { return self; };
    d.changeDir = [this](const std::string& dir) {
      calls.push_back("chdir " + dir);
      return chdir;
    };
    d.detectWin7 = [this] { return win7; };
    d.installYtDlp = [this](const std::string& dir, bool w7) {
      // Logged before the result is returned, so a step told to fail still shows up in calls. The
      // suffix is just the flag: " win8" means w7 was false, which is also what a Linux run
      // passes.
      calls.push_back("yt-dlp " + dir + (w7 ? " win7" : " win8"));
      return ytdlp;
    };
    d.installQuickJS = [this](const std::string& dir) {
      calls.push_back("quickjs " + dir);
      return quickjs;
    };
    d.writeYtDlpConf = [this](const std::string& dir, bool w7) {
      calls.push_back("conf " + dir + (w7 ? " win7" : " win8"));
      return conf;
    };
    return d;
  }
};

const std::string kRule(56, '=');
// Must stay below kRule: globals of one source file are initialized in order of definition, and
// the banner copies the rule.
const std::string kBanner =
    "vidlark-setup " + std::string(buildVersion()) + ": one-time Windows dependency installer\n" + kRule + "\n\n";

TEST(SetupDriverTest, AllStepsSucceedInOrder) {
  Fakes f;
  SetupDriver d(f.deps());
  EXPECT_EQ(d.run(), 0);
  EXPECT_TRUE(d.failedSteps().empty());
  EXPECT_EQ(f.calls, (std::vector<std::string>{"chdir /opt/bbs/doors/vidlark", "yt-dlp /opt/bbs/doors/vidlark win8",
                                               "quickjs /opt/bbs/doors/vidlark",
                                               "conf /opt/bbs/doors/vidlark win8"}));
  EXPECT_EQ(f.enters, 1);
  const std::string& t = f.out.text;
  // The fakes print nothing, so a successful step is a heading and a blank line. The match stops
  // after the ffmpeg heading and the next one resumes at yt-dlp.conf, which leaves the ffmpeg
  // advice between them unpinned.
  EXPECT_TRUE(t.starts_with(kBanner + "Installing into: /opt/bbs/doors/vidlark\n"
                                      "Detected: 32-bit Windows, Windows 8+\n\n"
                                      "-- yt-dlp --\n\n"
                                      "-- QuickJS (JS runtime) --\n\n"
                                      "-- ffmpeg --\n"))
      << t;
  EXPECT_NE(t.find("\n-- yt-dlp.conf --\n\n" + kRule + "\nAll steps completed.\n\nThis tool never edits run.bat"),
            std::string::npos)
      << t;
  EXPECT_TRUE(t.ends_with("fallback. See the README's \"Windows\".\n\nPress Enter to exit... ")) << t;
  EXPECT_EQ(t.find("Done, but"), std::string::npos);
}

TEST(SetupDriverTest, FailedStepsAreReportedCollectedAndDoNotStopTheRest) {
  Fakes f;
  f.win7 = true;
  f.ytdlp = fail("no asset named \"yt-dlp_x86_win7.exe\" in release v1");
  f.conf = fail("open /d/yt-dlp.conf: Permission denied");
  SetupDriver d(f.deps());
  // On Windows failed steps do not change the exit status; they show only in failedSteps() and the
  // text. The Linux test expects 1 in the same situation.
  EXPECT_EQ(d.run(), 0);
  EXPECT_EQ(d.failedSteps(), (std::vector<std::string>{"yt-dlp", "yt-dlp.conf"}));
  // One chdir and three steps, so index 1 is yt-dlp and index 3 the configuration.
  EXPECT_EQ(f.calls.size(), 4u);
  EXPECT_EQ(f.calls[1], "yt-dlp /opt/bbs/doors/vidlark win7");
  EXPECT_EQ(f.calls[3], "conf /opt/bbs/doors/vidlark win7");
  const std::string& t = f.out.text;
  EXPECT_NE(t.find("Detected: 32-bit Windows, Windows 7 (or older)\n\n"), std::string::npos) << t;
  EXPECT_NE(t.find("-- yt-dlp --\n   FAILED: no asset named \"yt-dlp_x86_win7.exe\" in release v1\n\n"
                   "-- QuickJS (JS runtime) --\n\n"),
            std::string::npos)
      << t;
  // The summary joins the failed steps' names in the order they ran and takes the place of the
  // success line.
  EXPECT_NE(t.find("-- yt-dlp.conf --\n   FAILED: open /d/yt-dlp.conf: Permission denied\n\n" + kRule +
                   "\nDone, but 2 step(s) failed: yt-dlp, yt-dlp.conf\n"
                   "Everything else that succeeded is still in place \xE2\x80\x94 the README's\n"
                   "section \"Finishing vidlark-setup by hand\" says how to do the rest.\n\nThis tool never edits run.bat"),
            std::string::npos)
      << t;
  EXPECT_EQ(t.find("All steps completed."), std::string::npos);
}

TEST(SetupDriverTest, FatalBeforeAnyStep) {
  struct Row {
    const char* name;
    Result<std::string> self;
    Status chdir;
    std::string expected;
  };
  // The first row fails before any directory is known; the second derives "/gone" from its self
  // path and fails on entering it.
  const Row rows[] = {
      {"own path unknown", fail("readlink /proc/self/exe: No such file"), {},
       "FATAL: could not determine this program's own location: readlink /proc/self/exe: No such file\n"},
      {"working directory", std::string("/gone/vidlark-setup"), fail("No such file or directory"),
       "FATAL: could not switch to /gone: No such file or directory\n"},
  };
  for (const auto& r : rows) {
    Fakes f;
    f.self = r.self;
    f.chdir = r.chdir;
    SetupDriver d(f.deps());
    EXPECT_EQ(d.run(), 1) << r.name;
    // Comparing the whole transcript also proves that no step heading was printed, and that even a
    // fatal exit prompts before the window can close.
    EXPECT_EQ(f.out.text, kBanner + r.expected + "Press Enter to exit... ") << r.name;
    EXPECT_EQ(f.enters, 1) << r.name;
    // Accepts an empty list too, since the directory change may or may not have been reached.
    for (const auto& c : f.calls) EXPECT_TRUE(c.starts_with("chdir")) << r.name << ": step ran: " << c;
  }
}

TEST(SetupDriverTest, LinuxRunInstallsIntoItsDirectoryWithoutWindowsTextsOrAWait) {
  struct Row {
    const char* name;
    Result<std::string> dir;
    Status ytdlp;
    int exitStatus;
    std::vector<std::string> calls;
    std::string middle;  ///< a part the transcript must hold
  };
  const std::string banner =
      "vidlark-setup " + std::string(buildVersion()) + ": one-time Linux dependency installer\n" + kRule + "\n\n";
  const Row rows[] = {
      {"all steps", std::string("/home/bbs/.local/bin"), {}, 0,
       {"chdir /home/bbs/.local/bin", "yt-dlp /home/bbs/.local/bin win8", "quickjs /home/bbs/.local/bin",
        "conf /home/bbs/.local/bin win8"},
       banner + "Installing into: /home/bbs/.local/bin\nDetected: Linux, aarch64\n\n-- yt-dlp --\n\n"
                "-- QuickJS (JS runtime) --\n\n-- ffmpeg --\n   Skipped: install your distribution's ffmpeg"},
      {"a failed step", std::string("/srv/bin"), fail("no asset named \"yt-dlp_linux\" in release v1"), 1,
       {"chdir /srv/bin", "yt-dlp /srv/bin win8", "quickjs /srv/bin", "conf /srv/bin win8"},
       "-- yt-dlp --\n   FAILED: no asset named \"yt-dlp_linux\" in release v1\n\n-- QuickJS (JS runtime) --\n\n"
       "-- ffmpeg --\n"},
      {"no install directory", fail("mkdir /home/bbs/.local: Permission denied"), {}, 1, {},
       banner + "FATAL: could not prepare the install directory: mkdir /home/bbs/.local: Permission denied\n"},
  };
  for (const auto& r : rows) {
    Fakes f;
    f.ytdlp = r.ytdlp;
    f.win7 = true;  // never asked on Linux
    DriverDeps deps = f.deps();
    // The directory comes from here instead of from the program's own path, so the default self of
    // Fakes must not show up in the calls.
    deps.linuxInstallDir = [&r] { return r.dir; };
    deps.machine = [] { return std::string("aarch64"); };
    SetupDriver d(std::move(deps));
    EXPECT_EQ(d.run(), r.exitStatus) << r.name;
    // The expected " win8" entries, despite win7 being true above, show that the detected value is
    // not passed on.
    EXPECT_EQ(f.calls, r.calls) << r.name;
    EXPECT_EQ(f.enters, 0) << r.name;
    const std::string& t = f.out.text;
    EXPECT_NE(t.find(r.middle), std::string::npos) << r.name << ":\n" << t;
    EXPECT_EQ(t.find("Windows"), std::string::npos) << r.name << ":\n" << t;
    EXPECT_EQ(t.find("Press Enter"), std::string::npos) << r.name;
    if (r.dir) {
      EXPECT_TRUE(t.ends_with("its command line. See the README's \"Installing on Linux\".\n")) << r.name << ":\n" << t;
      EXPECT_NE(t.find(r.ytdlp ? "All steps completed." : "Done, but 1 step(s) failed: yt-dlp\n"), std::string::npos)
          << r.name;
    } else {
      // Without a directory the run ends at once, so middle is the entire transcript, with no
      // summary or closing advice.
      EXPECT_EQ(t, r.middle) << r.name;
    }
  }
}

}  // namespace
}  // namespace vidlark::setup
