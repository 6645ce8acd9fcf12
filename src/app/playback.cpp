#include "app/playback.h"

#include <chrono>
#include <future>
#include <thread>

#include "app/redraw.h"
#include "audio/browser_server.h"
#include "audio/streamer.h"
#include "audio/token_registry.h"
#include "base/text.h"
#include "platform/log.h"
#include "screen/notice.h"
#include "screen/progress.h"
#include "screen/size_notice.h"
#include "screen/spinner.h"
#include "screen/title_text.h"
#include "screen/tv.h"
#include "source/ascii.h"
#include "source/title_lookup.h"
#include "term/key_pump.h"
#include "term/layout.h"
#include "term/probe.h"
#include "video/player.h"

namespace vidlark::app {

std::string shownTitle(const std::string& title) { return screen::cutTitle(source::titleText(title), 30); }

namespace {

// The playback's screen drawn again: at Ctrl-L, and when the terminal's size
// changes, which the door learns by asking now and then (the door's pty
// keeps its size on a BBS, so only the terminal can tell). Below 80 x 24 the
// size notice stands and the playback holds until the window is larger.
// Every member is under the session's outputMu.
class PlaybackScreen {
 public:
  PlaybackScreen(Session& s, term::PlaybackControl& control, std::function<void(Writer&)> drawRows)
      : s_(s), control_(control), drawRows_(std::move(drawRows)), size_{s.terminal.cols, s.terminal.rows} {}

  /// Ticker thread, holding outputMu: the size query when one is due.
  void askWhenDue(std::chrono::steady_clock::time_point now) {
    if (!s_.terminal.sizeReports) return;
    // An answer lost on the line must not stop the asking.
    if (asked_ > 0 && now - lastAsk_ < kLost) return;
    if (asked_ == 0 && now - lastAsk_ < kAskEvery) return;
    if (asked_ > 0) asked_ = 0;
    ask(now);
  }

  /// Holding outputMu: the size notice is up, so the playback's rows are not drawn.
  bool tooSmall() const { return tooSmall_; }

  /// Key thread: Ctrl-L.
  void redrawKey() {
    std::lock_guard lk(s_.outputMu);
    if (!s_.terminal.sizeReports) {
      if (!tooSmall_) drawAll();
      return;
    }
    redrawWanted_ = true;
    ask(std::chrono::steady_clock::now());
  }

  /// Key thread: a cursor report, taken only while a query is unanswered (a
  /// key such as Shift-F3 may send the same bytes).
  void answered(int cols, int rows) {
    bool pause = false, resume = false;
    {
      std::lock_guard lk(s_.outputMu);
      if (asked_ == 0) return;
      --asked_;
      const term::CellSize now{cols, rows};
      const bool changed = now != size_;
      size_ = now;
      s_.terminal.cols = cols;
      s_.terminal.rows = rows;
      if (!term::screenFits(s_.terminal)) {
        if (changed || !tooSmall_ || redrawWanted_) {
          vlog("playback: the terminal is %dx%d: showing the size notice", cols, rows);
          screen::drawTooSmall(*s_.writer, cols, rows);
        }
        if (!tooSmall_) {
          tooSmall_ = true;
          pause = pausedForSize_ = !control_.paused();
        }
      } else if (tooSmall_ || changed || redrawWanted_) {
        vlog("playback: drawing the TV again at %dx%d", cols, rows);
        resume = tooSmall_ && pausedForSize_;
        tooSmall_ = pausedForSize_ = false;
        drawAll();
      }
      redrawWanted_ = false;
    }
    // The control's own lock comes after the output's is let go.
    if ((pause && !control_.paused()) || (resume && control_.paused())) control_.togglePause();
  }

 private:
  static constexpr auto kAskEvery = std::chrono::seconds(2);
  static constexpr auto kLost = std::chrono::seconds(10);

  void ask(std::chrono::steady_clock::time_point now) {
    put(*s_.writer, term::sizeQuery());
    ++asked_;
    lastAsk_ = now;
  }

  void drawAll() {
    Writer& w = *s_.writer;
    screen::drawPlayingTV(w);
    drawRows_(w);
  }

  Session& s_;
  term::PlaybackControl& control_;
  std::function<void(Writer&)> drawRows_;
  term::CellSize size_;
  int asked_ = 0;
  std::chrono::steady_clock::time_point lastAsk_{};
  bool redrawWanted_ = false;
  bool tooSmall_ = false;
  bool pausedForSize_ = false;
};

}  // namespace

term::PlaybackEnd playLink(Session& s, const PlayRequest& r) {
  Writer& w = *s.writer;
  const std::string& url = r.url;
  std::string title = r.title;
  int duration = r.durationSeconds;
  const bool asked = title.empty();  // yt-dlp is asked for the title and the length
  if (title.empty()) {
    Result<source::VideoInfo> info;
    const auto end = screen::spinWhile(w, *s.input, term::layout().statusRow, 20, "resolving...",
                                       [&](const term::StopToken& stop) { info = source::probeVideo(url, stop); });
    // After a hang-up the next read at the prompt ends the loop.
    if (end == screen::SpinEnd::hungUp) return term::PlaybackEnd::none;
    if (end == screen::SpinEnd::cancelled) {
      screen::drawUserInfo(w, s.user);
      return term::PlaybackEnd::none;
    }
    if (!info) {
      screen::showFatal(w, *s.input, s.user, info.error().message);
      return term::PlaybackEnd::none;
    }
    title = info->title;
    if (duration <= 0) duration = info->durationSeconds;
  }
  vlog("playback: %s, title %s", quote(url).c_str(), quote(title).c_str());
  screen::clearScreenArea(w);

  const int windowRows = term::layout().windowRows();
  const video::Picture picture = s.useJXL ? video::jxlPicture(windowRows)
                                          : video::sixelPicture(s.terminal.cellWidth, s.terminal.cellHeight, windowRows,
                                                                !s.terminal.cterm);
  auto player = video::newPlayer(w, s.outputMu, url, s.useJXL, picture);
  player->statusReports = s.terminal.statusReports;
  term::PlaybackControl& control = player->control;
  if (duration > 0) control.setDuration(duration);

  // A terminal with its own audio never gets a browser link. The browser's
  // sound follows the control until endAudioLink below.
  std::string browserLink, browserToken;
  if (s.audioCodec.empty() && !audio::audioBaseURL().empty()) {
    if (auto token = audio::registerAudio(url, &control)) {
      browserToken = *token;
      browserLink = audio::audioBaseURL() + *token;
    } else vlog("audio: no browser link: %s", token.error().message.c_str());
  }
  screen::drawNowPlaying(w, shownTitle(title), s.audioCodec.name, browserLink);

  std::promise<Status> slot;
  auto result = slot.get_future();
  std::thread playerTask([&] { slot.set_value(player->run()); });
  // Started also without terminal audio; run() then returns at once.
  audio::AudioStreamer streamer(w, s.outputMu, url, s.audioCodec, player->stopCh, &control);
  std::thread streamerTask([&] { streamer.run(); });
  // A library entry comes with a title and no length: yt-dlp is asked
  // meanwhile, and the progress line shows it once it comes.
  std::thread lengthTask;
  if (duration <= 0 && !asked)
    lengthTask = std::thread([&] {
      auto d = source::probeDuration(url, player->stopCh.token());
      if (d && *d > 0) {
        vlog("playback: length %d s", *d);
        control.setDuration(*d);
      } else if (!d && !player->stopCh.raised()) {
        vlog("playback: no length: %s", d.error().message.c_str());
      }
    });
  // The pump reads with the stop signal's token: once the playback is over it
  // returns without taking a byte meant for the prompt.
  const bool soundKeys = !s.audioCodec.empty();
  auto progressNow = [&] {
    const auto at = control.snapshot();
    return screen::Progress{at.position, at.duration, at.paused, at.seeking, soundKeys, streamer.volume().muted};
  };
  PlaybackScreen screenAgain(s, control, [&](Writer& out) {
    screen::redrawNowPlaying(out);
    screen::drawProgress(out, progressNow());
  });
  term::SoundKeys sound;
  if (soundKeys) sound = [&](term::SoundKey k) { streamer.soundKey(k); };
  term::ScreenKeys screenKeys{[&] { screenAgain.redrawKey(); },
                              [&](int cols, int rows) { screenAgain.answered(cols, rows); }};
  std::thread pump([&] { term::keyPump(*s.input, control, sound, screenKeys); });
  // The progress line: about once a second, and at once after a pause, a
  // resume or a seek.
  std::thread ticker([&] {
    std::string drawn;
    for (;;) {
      const auto at = control.snapshot();
      const screen::Progress p{at.position, at.duration, at.paused, at.seeking, soundKeys, streamer.volume().muted};
      {
        std::lock_guard lk(s.outputMu);
        if (player->stopCh.raised()) return;
        screenAgain.askWhenDue(std::chrono::steady_clock::now());
        // Unchanged text (a pause, a stalled source) is not sent again.
        if (std::string line = screen::progressLine(p); line != drawn && !screenAgain.tooSmall()) {
          screen::drawProgress(w, p);
          drawn = std::move(line);
        }
      }
      if (player->stopCh.raised()) return;
      control.waitForChange(at.epoch, std::chrono::seconds(1));
    }
  });

  Status st = result.get();
  // However the picture ended, the browser's sound ends with it.
  if (!browserToken.empty()) audio::endAudioLink(browserToken);
  player->stop();
  playerTask.join();
  // The streamer's last write (its Flush) must not land inside the redraw;
  // it watches the stop signal and is quick to end.
  streamerTask.join();
  pump.join();
  ticker.join();
  if (lengthTask.joinable()) lengthTask.join();

  // A window that changed size during playback gets its layout from here on;
  // one still too small keeps the size notice until it is larger.
  if (!term::screenFits(s.terminal)) redrawWholeScreen(s);
  term::useLayoutFor(s.terminal);
  const term::PlaybackEnd end = control.ended();
  const bool channel = end == term::PlaybackEnd::channelUp || end == term::PlaybackEnd::channelDown;
  vlog("playback: ended (%s)", end == term::PlaybackEnd::stopKey ? "stop key"
                               : channel                         ? "channel key"
                                                                 : "video end or error");
  if (!st) {
    screen::clearPlaybackRows(w);
    screen::drawUserInfo(w, s.user);
    screen::showFatal(w, *s.input, s.user, st.error().message);
  } else if (!channel) {
    screen::drawUserInfo(w, s.user);
    screen::drawTV(w, s.user);
  }
  return end;
}

}  // namespace vidlark::app
