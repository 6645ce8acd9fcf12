#include "app/playback.h"

#include <future>
#include <thread>

#include "audio/browser_server.h"
#include "audio/streamer.h"
#include "audio/token_registry.h"
#include "platform/log.h"
#include "screen/notice.h"
#include "screen/tv.h"
#include "source/ascii.h"
#include "source/title_lookup.h"
#include "term/key_pump.h"
#include "term/layout.h"
#include "video/player.h"

namespace vidlark::app {

std::string shownTitle(const std::string& title) {
  std::string t = source::asciiOnly(title);
  if (t.size() > 30) {
    t.resize(29);
    t += '\257';
  }
  return t;
}

void playLink(Session& s, const std::string& url) {
  Writer& w = *s.writer;
  auto title = source::resolveTitle(w, url);
  if (!title) {
    screen::showFatal(w, *s.input, s.user, title.error().message);
    return;
  }
  screen::clearScreenArea(w);

  // A terminal with its own audio never gets a browser link.
  std::string browserLink, browserToken;
  if (s.audioCodec.empty() && !audio::audioBaseURL().empty()) {
    if (auto token = audio::registerAudio(url)) {
      browserToken = *token;
      browserLink = audio::audioBaseURL() + *token;
    } else vlog("audio: no browser link: %s", token.error().message.c_str());
  }
  screen::drawNowPlaying(w, shownTitle(*title), s.audioCodec.name, browserLink);

  const int windowRows = term::layout().windowRows();
  const video::Picture picture = s.useJXL ? video::jxlPicture(windowRows)
                                          : video::sixelPicture(s.terminal.cellWidth, s.terminal.cellHeight, windowRows);
  auto player = video::newPlayer(w, s.outputMu, url, s.useJXL, picture);
  std::promise<Status> slot;
  auto result = slot.get_future();
  std::thread playerTask([&] { slot.set_value(player->run()); });
  // Started also without terminal audio; run() then returns at once.
  audio::AudioStreamer streamer(w, s.outputMu, url, s.audioCodec, player->stopCh);
  std::thread streamerTask([&] { streamer.run(); });
  // The pump reads with the stop signal's token: once the playback is over it
  // returns without taking a byte meant for the prompt.
  std::thread pump([&] { term::keyPump(*s.input, player->stopCh); });

  Status st = result.get();
  // However the picture ended, the browser's sound ends with it.
  if (!browserToken.empty()) audio::endAudioLink(browserToken);
  player->stop();
  playerTask.join();
  // The streamer's last write (its Flush) must not land inside the redraw;
  // it watches the stop signal and is quick to end.
  streamerTask.join();
  pump.join();

  screen::drawUserInfo(w, s.user);
  if (!st) screen::showFatal(w, *s.input, s.user, st.error().message);
  else screen::drawTV(w, s.user);
}

}  // namespace vidlark::app
