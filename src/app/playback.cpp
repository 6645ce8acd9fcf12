#include "app/playback.h"

#include <chrono>
#include <future>
#include <thread>

#include "audio/browser_server.h"
#include "audio/streamer.h"
#include "audio/token_registry.h"
#include "base/text.h"
#include "platform/log.h"
#include "screen/notice.h"
#include "screen/progress.h"
#include "screen/spinner.h"
#include "screen/title_text.h"
#include "screen/tv.h"
#include "source/ascii.h"
#include "source/title_lookup.h"
#include "term/key_pump.h"
#include "term/layout.h"
#include "video/player.h"

namespace vidlark::app {

std::string shownTitle(const std::string& title) { return screen::cutTitle(source::titleText(title), 30); }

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
  term::SoundKeys sound;
  if (soundKeys) sound = [&](term::SoundKey k) { streamer.soundKey(k); };
  std::thread pump([&] { term::keyPump(*s.input, control, sound); });
  // The progress line: about once a second, and at once after a pause, a
  // resume or a seek.
  std::thread ticker([&] {
    std::string drawn;
    for (;;) {
      const auto at = control.snapshot();
      const screen::Progress p{at.position, at.duration, at.paused, at.seeking, soundKeys, streamer.volume().muted};
      // Unchanged text (a pause, a stalled source) is not sent again.
      if (std::string line = screen::progressLine(p); line != drawn) {
        std::lock_guard lk(s.outputMu);
        if (player->stopCh.raised()) return;
        screen::drawProgress(w, p);
        drawn = std::move(line);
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
