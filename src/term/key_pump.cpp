/*
 * Turns the caller's keys into playback actions while a video runs. One loop reads keys until a
 * read fails or its handler reports the playback over; the two public entry points differ only in
 * that handler and in how they raise the stop. The full handler passes a key through small
 * classifiers, which decide whether it ends the playback, seeks or changes the sound. The stop
 * signal's token goes into the key reader, so a stop raised elsewhere cancels a waiting read and
 * ends the loop.
 */
#include "term/key_pump.h"

#include <optional>

#include "platform/log.h"
#include "term/keys.h"
#include "term/mouse.h"

namespace vidlark::term {

namespace {

// Seek steps in seconds: the short one for the arrows, the long one for the paging keys.
constexpr double kShortSeek = 10;
constexpr double kLongSeek = 60;

bool isStopKey(const KeyEvent& k) {
  switch (k.key) {
    case Key::ctrlC:
    case Key::enter:
    case Key::escape:
      return true;
    case Key::text:
      return k.byte == 'q' || k.byte == 'Q';
    default:
      return false;
  }
}

// PlaybackEnd::none means the key picks no channel, and act goes on to its other meanings. For
// clicks, 1 from channelButtonAt is up and 2 is down.
PlaybackEnd channelOf(const KeyEvent& k) {
  if (k.key == Key::up) return PlaybackEnd::channelUp;
  if (k.key == Key::down) return PlaybackEnd::channelDown;
  if (k.key == Key::mouse) {
    int dir = channelButtonAt(k.mouse);
    if (dir == 1) return PlaybackEnd::channelUp;
    if (dir == 2) return PlaybackEnd::channelDown;
  }
  return PlaybackEnd::none;
}

// Seconds to move, negative for back: Left gives -10, Shift+Right 60. 0 marks a key that does not
// seek.
double seekOf(const KeyEvent& k) {
  switch (k.key) {
    case Key::left:
      return -kShortSeek;
    case Key::right:
      return kShortSeek;
    case Key::pageUp:
    case Key::shiftLeft:
      return -kLongSeek;
    case Key::pageDown:
    case Key::shiftRight:
      return kLongSeek;
    default:
      return 0;
  }
}

std::optional<SoundKey> soundOf(const KeyEvent& k) {
  if (k.key != Key::text) return std::nullopt;
  switch (k.byte) {
    case '+':
    case '=':  // "+" without Shift on most layouts
      return SoundKey::louder;
    case '-':
    case '_':
      return SoundKey::quieter;
    case 'm':
    case 'M':
      return SoundKey::mute;
    default:
      return std::nullopt;
  }
}

// True when the key ended the playback.
bool act(const KeyEvent& k, PlaybackControl& control, const SoundKeys& sound, const ScreenKeys& screen) {
  if (k.key == Key::status) {
    control.statusAnswered();
    return false;
  }
  if (k.key == Key::redraw) {
    vlog("keyPump: redraw");
    // Either screen hook may be empty, and calling an empty std::function throws.
    if (screen.redraw) screen.redraw();
    return false;
  }
  if (k.key == Key::cursorReport) {
    if (screen.size) screen.size(k.col, k.row);
    return false;
  }
  if (isStopKey(k)) {
    vlog("keyPump: stop");
    control.end(PlaybackEnd::stopKey);
    return true;
  }
  if (auto ch = channelOf(k); ch != PlaybackEnd::none) {
    vlog("keyPump: channel %s", ch == PlaybackEnd::channelUp ? "up" : "down");
    control.end(ch);
    return true;
  }
  if (k.key == Key::text && k.byte == ' ') {
    control.togglePause();
    vlog("keyPump: %s", control.paused() ? "pause" : "resume");
    return false;
  }
  // Seek keys are never text and sound keys always are, so at most one of these two steps runs for
  // a key.
  if (double s = seekOf(k); s != 0) {
    vlog("keyPump: seek %+d", static_cast<int>(s));
    control.seekBy(s);
  }
  if (auto s = soundOf(k); s && sound) {
    vlog("keyPump: sound %s", *s == SoundKey::louder ? "louder" : *s == SoundKey::quieter ? "quieter" : "mute");
    sound(*s);
  }
  return false;
}

// act is given each key and returns true once the playback has ended;
// raiseStop ends the playback when the input fails.
template <class Act, class RaiseStop>
void pump(ConnInput& in, const StopToken& token, Act act, RaiseStop raiseStop) {
  vlog("keyPump: start");
  // The hook sees only the byte that begins a key: Up, sent as ESC "[A", logs just 0x1b.
  KeyReader keys(in, [](std::uint8_t b) { vlogKey("keyPump: byte=0x%02x", b); }, token);
  for (;;) {
    auto k = keys.next();
    if (!k) {
      // A read cancelled because the playback is over is no error.
      if (!token.raised()) {
        vlog("keyPump: read error %s", k.error().message.c_str());
        raiseStop();
      }
      break;
    }
    if (act(*k)) break;
  }
  vlog("keyPump: exit");
}

}  // namespace

void keyPump(ConnInput& in, PlaybackControl& control, const SoundKeys& sound, const ScreenKeys& screen) {
  pump(
      in, control.stopSignal().token(), [&](const KeyEvent& k) { return act(k, control, sound, screen); },
      [&] { control.end(PlaybackEnd::none); });
}

void keyPump(ConnInput& in, StopSignal& stop) {
  pump(
      in, stop.token(),
      [&](const KeyEvent& k) {
        // Returning false keeps the loop reading, so other keys are consumed and dropped.
        if (!isStopKey(k)) return false;
        stop.raise();
        return true;
      },
      [&] { stop.raise(); });
}

}  // namespace vidlark::term
