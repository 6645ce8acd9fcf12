/*
 * Runs the installer from its banner to its exit status, while the outside work is done by the
 * functions in DriverDeps. run() chooses the Linux or the Windows sequence, settles the install
 * directory first and hands it to each step. A failure up to that point ends the run, whereas a
 * failed step is only noted in failedSteps_ and the next one still runs. summary() reads that
 * list, so it must follow the last runStep(). Nothing clears the list, so a driver serves one run.
 */
#include "driver.h"

#include "base/version.h"

#include "base/text.h"
#include "platform/paths.h"

namespace vidlark::setup {
namespace {

// The parentheses matter: braces would take both values as characters and give the two-character
// string "8=" instead of 56 equals signs.
const std::string kRule(56, '=');

}  // namespace

SetupDriver::SetupDriver(DriverDeps deps) : deps_(std::move(deps)) {}

// out defaults to null in DriverDeps and is dereferenced here, so it must be set before the first
// message.
void SetupDriver::say(const std::string& s) { put(*deps_.out, s); }

int SetupDriver::fatal(const std::string& msg) {
  say("FATAL: " + msg + "\n");
  say("Press Enter to exit... ");
  deps_.waitForEnter();
  return 1;
}

// Turns an error of op into a printed line and an entry in failedSteps_, so the caller simply goes
// on. op is called before this returns, which lets the callers' lambdas capture their locals by
// reference.
void SetupDriver::runStep(const std::string& name, const std::function<Status()>& op) {
  say(strf("-- %s --\n", name.c_str()));
  if (auto st = op(); !st) {
    say(strf("   FAILED: %s\n\n", st.error().message.c_str()));
    failedSteps_.push_back(name);
    return;
  }
  say("\n");
}

void SetupDriver::summary() {
  say(kRule + "\n");
  if (!failedSteps_.empty()) {
    std::string names;
    // The separator depends on names being empty: "yt-dlp" goes in bare, then "yt-dlp.conf" makes
    // it "yt-dlp, yt-dlp.conf".
    for (const auto& n : failedSteps_) names += (names.empty() ? "" : ", ") + n;
    say(strf("Done, but %d step(s) failed: %s\n", static_cast<int>(failedSteps_.size()), names.c_str()));
    say("Everything else that succeeded is still in place \xE2\x80\x94 the README's\n"
        "section \"Finishing vidlark-setup by hand\" says how to do the rest.\n");
  } else {
    say("All steps completed.\n");
  }
}

int SetupDriver::runLinux() {
  say(strf("vidlark-setup %s: one-time Linux dependency installer\n", buildVersion()));
  say(kRule + "\n\n");
  auto dir = deps_.linuxInstallDir();
  if (!dir) {
    // Printed directly because fatal() would wait for Enter, and the Linux run has no such pause.
    say(strf("FATAL: could not prepare the install directory: %s\n", dir.error().message.c_str()));
    return 1;
  }
  if (auto st = deps_.changeDir(*dir); !st) {
    say(strf("FATAL: could not switch to %s: %s\n", dir->c_str(), st.error().message.c_str()));
    return 1;
  }
  say(strf("Installing into: %s\n", dir->c_str()));
  say(strf("Detected: Linux, %s\n\n", deps_.machine().c_str()));

  runStep("yt-dlp", [&] { return deps_.installYtDlp(*dir, false); });
  runStep("QuickJS (JS runtime)", [&] { return deps_.installQuickJS(*dir); });
  say("-- ffmpeg --\n"
      "   Skipped: install your distribution's ffmpeg (on Debian:\n"
      "   apt-get install ffmpeg); the door finds it in /usr/bin.\n"
      "\n");
  say("-- PO token provider --\n"
      "   Skipped: not installed by this tool. yt-dlp still works without\n"
      "   it \xE2\x80\x94 see the README's \"Troubleshooting\" (HTTP Error 403).\n"
      "\n");
  runStep("yt-dlp.conf", [&] { return deps_.writeYtDlpConf(*dir, false); });

  summary();
  say("\n"
      "The door looks for yt-dlp in ~/.local/bin of the account that runs\n"
      "it, then in /usr/local/bin and /usr/bin: run this tool as the account\n"
      "the BBS starts the door under, or name one of those directories on\n"
      "its command line. See the README's \"Installing on Linux\".\n");
  // Run from a shell or a provisioning script, the status is what is read.
  return failedSteps_.empty() ? 0 : 1;
}

int SetupDriver::run() {
  // An empty std::function tests false, so setting linuxInstallDir is what selects the Linux run.
  // selfPath, detectWin7 and waitForEnter are not called there and may stay empty.
  if (deps_.linuxInstallDir) return runLinux();
  say(strf("vidlark-setup %s: one-time Windows dependency installer\n", buildVersion()));
  say(kRule + "\n\n");

  auto self = deps_.selfPath();
  if (!self) return fatal(strf("could not determine this program's own location: %s", self.error().message.c_str()));
  const std::string dir = platform::dirName(*self);
  if (auto st = deps_.changeDir(dir); !st) {
    return fatal(strf("could not switch to %s: %s", dir.c_str(), st.error().message.c_str()));
  }
  say(strf("Installing into: %s\n", dir.c_str()));

  // Asked once and passed to both yt-dlp steps, so the build and the extractor arguments follow
  // the same answer.
  const bool win7 = deps_.detectWin7();
  say(strf("Detected: %s Windows, %s\n\n", "32-bit", win7 ? "Windows 7 (or older)" : "Windows 8+"));

  runStep("yt-dlp", [&] { return deps_.installYtDlp(dir, win7); });
  runStep("QuickJS (JS runtime)", [&] { return deps_.installQuickJS(dir); });

  say("-- ffmpeg --\n"
      "   Skipped: no verified official 32-bit Windows ffmpeg build source\n"
      "   (the BtbN FFmpeg-Builds project, the usual source, dropped 32-bit\n"
      "   support). Install ffmpeg.exe yourself and place it next to\n"
      "   vidlark.exe \xE2\x80\x94 see the README's \"ffmpeg on Windows\".\n"
      "\n");
  say("-- PO token provider --\n"
      "   Skipped: its server needs a real Deno runtime, and Deno has no\n"
      "   32-bit Windows build either. yt-dlp still works without it \xE2\x80\x94\n"
      "   see the README's \"Troubleshooting\" (HTTP Error 403) for what that\n"
      "   trade-off means in practice.\n"
      "\n");

  runStep("yt-dlp.conf", [&] { return deps_.writeYtDlpConf(dir, win7); });

  summary();
  say("\n"
      "This tool never edits run.bat \xE2\x80\x94 check it still points PATH at this\n"
      "directory (so yt-dlp.exe and ffmpeg.exe are found) if you moved\n"
      "anything, and that VIDLARK_HOSTNAME is set for the browser-audio\n"
      "fallback. See the README's \"Windows\".\n"
      "\n");
  say("Press Enter to exit... ");
  deps_.waitForEnter();
  // Failed steps leave this at 0, unlike in runLinux(); here they show in the summary alone.
  return 0;
}

}  // namespace vidlark::setup
