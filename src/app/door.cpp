#include "app/door.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "app/cleanup.h"
#include "app/cli.h"
#include "app/idle.h"
#include "app/output_watch.h"
#include "app/playback.h"
#include "app/prompt_loop.h"
#include "app/redraw.h"
#include "app/startup.h"
#include "app/time_limit.h"
#include "audio/browser_server.h"
#include "audio/probe.h"
#include "base/text.h"
#include "base/version.h"
#include "bbs/transport.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "proc/shutdown.h"
#include "proc/tools.h"
#include "screen/music_cue.h"
#include "screen/notice.h"
#include "screen/size_notice.h"
#include "screen/tv.h"
#include "sixel/register_banks.h"
#include "term/layout.h"
#include "term/mouse.h"
#include "term/probe.h"
#include "term/redraw.h"
#include "term/stop_signal.h"
#include "term/terminal_writer.h"

namespace vidlark::app {

std::string screenRestoreText(bool mouseOn) {
  std::string s = mouseOn ? std::string(term::kMouseOff) : std::string();
  // The TV turns autowrap off; a terminal left so cuts every later long line
  // at its last column (tmux, a BBS's own menus).
  s += "\033[0m\033[?25h\033[?7h" + cursorPos(term::layout().promptRow, 1) + "\r\n";
  return s;
}

void restoreScreen(Writer& w) { put(w, screenRestoreText(false)); }

namespace {

// A window change of the door's own terminal (a local run, or a BBS that
// passes its caller's size on to the pty) is taken as a Ctrl-L put in front
// of the input: every key loop redraws on it, the playback's included.
void watchWindowChanges(Session& s, CleanupStack& cleanups) {
  struct Target {
    std::mutex mu;
    term::ConnInput* in = nullptr;  // null once the session ends
  };
  auto target = std::make_shared<Target>();
  target->in = s.input.get();
  cleanups.push([target] {
    std::lock_guard lk(target->mu);
    target->in = nullptr;
  });
  std::thread([target] {
    while (platform::waitWindowChange()) {
      std::lock_guard lk(target->mu);
      if (!target->in) return;
      vlog("redraw: the window changed size");
      target->in->unread("\x0c");
    }
  }).detach();
}

}  // namespace

int runDoor(const std::vector<std::string>& args) {
  // Asked from a shell, not by a BBS: nothing is opened, probed or drawn.
  if (CliArgs asked = parseCLIArgs(args); asked.help || asked.version) {
    const std::string text = asked.help ? usageText() : versionText();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  CleanupStack cleanups;
  EnvLookup env = [](const char* name) { return platform::getEnv(name); };

  // The log.
  std::string logPath = platform::joinPath(platform::tempDir(), "vidlark.log");
  if (log::open(logPath)) cleanups.push([] { log::close(); });
  // Last before the log closes: tools killed on the way out are reaped and
  // their working directories removed (their log lines still written).
  cleanups.push([] {
    if (!platform::waitForBackgroundReaps(std::chrono::seconds(5)))
      vlog("exit: a tool was not reaped within 5 s; its working directory may be left");
  });
  vlog("------- door start pid=%d version=%s logpath=%s -------", platform::currentPid(), buildVersion(),
       logPath.c_str());

  // The tools. Their paths are fixed here; yt-dlp's version, for the log
  // only, takes as long as yt-dlp takes to start (about 0.2 s, more than
  // everything else before the TV), so it is asked beside the start-up.
  proc::setToolPaths(proc::findTool("yt-dlp", proc::ytdlpCandidates()),
                     proc::findTool("ffmpeg", proc::ffmpegCandidates()));
  auto versionLogged = std::make_shared<term::StopSignal>();
  std::thread([versionLogged] {
    vlog("yt-dlp=%s (version %s) ffmpeg=%s", proc::ytdlpPath().c_str(), proc::ytdlpVersion().c_str(),
         proc::ffmpegPath().c_str());
    versionLogged->raise();
  }).detach();
  // Before the log closes; a yt-dlp that does not answer keeps nobody.
  cleanups.push([versionLogged] {
    if (!versionLogged->waitFor(std::chrono::seconds(2))) vlog("exit: yt-dlp --version has not answered");
  });

  // Who the caller is.
  CliArgs cli = parseCLIArgs(args);
  std::optional<std::string> dropfile;
  if (!cli.local) {
    std::optional<std::string> exeDir;
    if (auto exe = platform::executablePath()) exeDir = platform::dirName(*exe);
    dropfile = locateDropfile(cli, env, exeDir);
  }
  Session s;
  s.user = decideUser(cli, dropfile);
  log::setNode(s.user.nodeNumber);

  // The connection.
  bbs::Transport t = bbs::openBBSTransport(s.user);
  s.raw = t.reader;
  auto output = std::make_shared<OutputWatch>(t.writer);
  s.writer = output;

  // Raw mode for a local terminal.
  platform::ConsoleMode console;
  if (t.readerIsStdin && platform::ConsoleMode::stdinIsConsole()) {
    if (auto raw = platform::ConsoleMode::makeStdinRaw()) {
      console = std::move(*raw);
      cleanups.push([&console] { console.restore(); });
      vlog("stdin put into raw mode");
    } else {
      vlog("term.MakeRaw failed: %s (pty echo may still be on)", raw.error().message.c_str());
    }
  } else {
    vlog("stdin is not a terminal; skipping raw-mode setup");
  }

  // The tee.
  if (envIsOne(env, "VIDLARK_TEE")) {
    std::string teePath = platform::joinPath(platform::tempDir(), "vidlark.out");
    if (auto f = platform::openTruncate(teePath)) {
      auto file = std::make_shared<platform::HandleOwningWriter>(std::move(*f));
      s.writer = std::make_shared<bbs::TeeWriter>(s.writer, file);
      cleanups.push([file] { file->close(); });
      vlog("teeing stdout to %s", teePath.c_str());
    }
  }

  // The caller's input, the screen restore, the signal watcher.
  s.input = std::make_unique<term::ConnInput>(s.raw, 4096);
  // A caller who can no longer be written to is gone: the session ends as
  // on a hang-up (a playback's key pump and the prompt see the end of input).
  // A write from a task that outlives the session (the signal watcher's
  // restore) finds the input unlinked.
  struct InputLink {
    std::mutex mu;
    term::ConnInput* input;
  };
  auto link = std::make_shared<InputLink>();
  link->input = s.input.get();
  output->onFailure([link](const Error& e) {
    vlog("connection: a write to the caller failed (%s); ending the session", e.message.c_str());
    std::lock_guard lk(link->mu);
    if (link->input) link->input->end(Error{"the connection's output failed", true});
  });
  cleanups.push([link] {
    std::lock_guard lk(link->mu);
    link->input = nullptr;
  });
  auto sealable = std::make_shared<bbs::SealableWriter>(s.writer);
  s.writer = sealable;
  std::shared_ptr<Writer> w = s.writer;
  cleanups.push([w] { restoreScreen(*w); });
  // The signal path runs no clean-up but this one, so it turns mouse
  // reporting off itself once the prompt screen has turned it on.
  auto mouseOn = std::make_shared<std::atomic<bool>>(false);
  proc::startSignalWatcher(
      [sealable, mouseOn] { sealable->writeLast(screenRestoreText(*mouseOn), std::chrono::seconds(2)); });

  // What the caller's terminal can show, learnt in one exchange of queries
  // and replies; the keys typed meanwhile wait in the input for the prompt.
  const bool skipProbe = envIsOne(env, "VIDLARK_SKIP_PROBE");
  const term::CharsetSetting charset = term::parseCharsetSetting(env("VIDLARK_CHARSET"));
  if (!skipProbe) {
    term::ProbeFindings found = term::probeTerminal(*s.input, *w, audio::audioQueries(), charset);
    if (!found.terminal.sixel) {
      vlog("sixel NOT detected (raw=%s), showing exit screen", quote(found.replies).c_str());
      // In the terminal's encoding and colours, as the TV would be: most
      // callers who meet this notice are on UTF-8 terminals.
      screen::showUnsupportedAndExit(*term::writerFor(w, found.terminal), *s.input);
      cleanups.run();
      return 0;
    }
    vlog("sixel capability confirmed");
    s.terminal = found.terminal;
    s.audioCodec = audio::codecFromReplies(found.replies);
    s.useJXL = found.jxl && proc::ffmpegHasJXL();
  } else {
    // Nothing is asked: sixel is assumed and the other findings keep their
    // defaults, apart from the sysop's charset.
    s.terminal.sixel = true;
    if (charset != term::CharsetSetting::automatic)
      s.terminal.charset = charset == term::CharsetSetting::utf8 ? term::Charset::utf8 : term::Charset::cp437;
  }
  vlog("video renderer: %s", s.useJXL ? "jxl" : "sixel");

  // The browser audio server, only for a terminal without sound of its own.
  // Its streams' threads and tools end before the process does, so none is
  // cut off with its working directory still in place.
  if (s.audioCodec.empty()) {
    audio::startAudioServer();
    cleanups.push([] { audio::stopAudioServer(); });
  } else {
    vlog("browser audio fallback: not started (the terminal plays %s itself)", s.audioCodec.name.c_str());
  }

  // The screen as this terminal takes it: the TV must fit; the layout for its
  // rows; its text encoding and colours through the writer from here on (the
  // screen restore keeps the plain writer: the BBS gets its defaults back).
  if (!term::screenFits(s.terminal)) {
    vlog("terminal is %dx%d, the TV needs %dx%d: showing the size notice", s.terminal.cols, s.terminal.rows,
         term::kMinCols, term::kMinRows);
    screen::showTooSmallAndExit(*term::writerFor(w, s.terminal), *s.input, s.terminal.cols, s.terminal.rows);
    cleanups.run();
    return 0;
  }
  term::useLayoutFor(s.terminal);
  sixel::useScreenBanks(s.terminal.cterm);
  s.writer = term::writerFor(s.writer, s.terminal);
  w = s.writer;
  vlog("screen: %d rows, cues %s, text %s, colours %s", term::layout().promptRow, term::layout().cues ? "on" : "off",
       s.terminal.charset == term::Charset::utf8 ? "utf8" : "cp437", s.terminal.cterm ? "as sent" : "on black");

  // The idle TV, the start-up cue, mouse reporting. The TV is the bottom
  // layer of every redraw.
  screen::drawTV(*w, s.user);
  term::ScreenLayer tvLayer([&s](Writer& out) { screen::drawTV(out, s.user); });
  term::setRedrawHandler([&s] { redrawWholeScreen(s); });
  cleanups.push([] { term::setRedrawHandler({}); });
  watchWindowChanges(s, cleanups);
  screen::playCue(*w, screen::kStartupCue);
  // Marked before it is sent and never unmarked: a signal that comes in
  // between, or while an orderly end is under way, still turns it off (one
  // mouse-off too many does no harm).
  *mouseOn = true;
  term::enableMouseReporting(*w);
  cleanups.push([w] { term::disableMouseReporting(*w); });

  armIdleClock(s, env("VIDLARK_IDLE_MINUTES"));
  armTimeLimit(s, env("VIDLARK_TIME_LIMIT"));
  // Time spent watching does not count as idle.
  runPromptLoop(s, [&s](const PlayRequest& r) {
    auto watching = s.input->pauseIdle();
    return playLink(s, r);
  });
  cleanups.run();
  return 0;
}

}  // namespace vidlark::app
