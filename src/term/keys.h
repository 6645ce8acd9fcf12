// The caller's bytes as key events: one decoder for every key loop (line
// editor, pick lists, notices, key pump), so a key means the same everywhere
// and a new key is one row in the table of keys.cpp.
//
// Limits: only the keys the door acts on have names; any other control
// sequence comes out whole as Key::sequence and is never typed. A terminal
// sends a key's sequence in one burst, so an ESC with nothing after it for
// kLoneEscWait is the Esc key alone; a byte that comes later is a key of its
// own, however soon the caller types it after that.
// A status or cursor report the terminal sends back is an event of its own,
// not a key: every key loop but the playback's ignores it, so a late one is
// never typed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "term/conn_input.h"
#include "term/mouse.h"
#include "term/stop_signal.h"

namespace vidlark::term {

enum class Key : std::uint8_t {
  text,        ///< a byte 0x20-0x7E or 0x80-0xFF, in byte
  control,     ///< a byte below 0x20 with no name below (Tab among them), in byte
  enter,       ///< CR, LF, or CR LF fed together; byte is CR or LF
  backspace,   ///< 0x08 or 0x7F, in byte
  ctrlC,       ///< 0x03
  escape,      ///< an ESC followed by a byte that starts no sequence
  up,          ///< ESC "[A" or ESC "OA"
  down,        ///< ESC "[B" or ESC "OB"
  right,       ///< ESC "[C" or ESC "OC"
  left,        ///< ESC "[D" or ESC "OD"
  shiftRight,  ///< ESC "[1;2C"
  shiftLeft,   ///< ESC "[1;2D"
  pageUp,      ///< ESC "[5~", or SyncTERM's ESC "[V"
  pageDown,    ///< ESC "[6~", or SyncTERM's ESC "[U"
  del,         ///< ESC "[3~"
  mouse,       ///< an SGR mouse report, in mouse
  status,      ///< the terminal's answer to a status request (CSI 5 n): ESC "[0n", or ESC "[3n" (a fault)
  sequence,    ///< any other control sequence, swallowed
  redraw,      ///< Ctrl-L (0x0C), in byte: the caller asks for the whole screen again
  /// ESC "[row;colR", in row and col: a cursor position report, or a key on
  /// terminals that send F3 with a modifier so (ESC "[1;2R" is Shift-F3).
  /// Only a reader that asked for a report may take it as one.
  cursorReport,
};

/// How long KeyReader waits after an ESC for the rest of a sequence.
inline constexpr std::chrono::milliseconds kLoneEscWait{100};

struct KeyEvent {
  Key key = Key::text;
  /// text, control, enter, backspace: the byte. escape: the byte that came
  /// right behind the ESC (still unread), 0 when the ESC came alone.
  std::uint8_t byte = 0;
  MouseReport mouse{};    ///< Key::mouse only
  int row = 0, col = 0;   ///< Key::cursorReport only, from 1
  /// For keys from a sequence: the bytes after the ESC ("[A", "OA",
  /// "[<0;69;8M"), for the logs.
  std::string body;

  bool fromSequence() const { return key >= Key::up && key != Key::redraw; }
  bool operator==(const KeyEvent&) const = default;
};

/// A short name of a key for tests and logs ("text 'a'", "up", "mouse 0;69;8 press").
std::string describe(const KeyEvent& e);

/// The state machine from bytes to keys. Fed one byte at a time; a sequence
/// split anywhere decodes as when it came whole.
class KeyDecoder {
 public:
  /// Longest control-sequence body kept after ESC "["; a longer one ends
  /// there as Key::sequence and its remaining bytes decode as keys of their own.
  static constexpr std::size_t kMaxBody = 64;

  struct Step {
    std::optional<KeyEvent> event;  ///< a key completed by this byte
    bool consumed = true;           ///< false: the byte starts the next key; feed it again
  };
  Step feed(std::uint8_t b);
  /// True between the first byte of a sequence (or a lone ESC) and its end.
  bool midSequence() const { return state_ != State::ground; }
  /// The input paused here: an LF after this no longer joins an earlier CR.
  void gap() { afterCR_ = false; }
  /// True right after an ESC, before the byte that decides what it begins.
  bool escPending() const { return state_ == State::esc; }
  /// The input paused after an ESC: the Esc key alone (Key::escape, byte 0),
  /// or nullopt when no ESC is pending.
  std::optional<KeyEvent> endLoneEsc();

  /// Feeds a whole chunk as one read: the keys it completes, in order.
  std::vector<KeyEvent> decode(std::string_view chunk);

 private:
  enum class State : std::uint8_t { ground, esc, csi, ss3 };
  KeyEvent finishCSI();
  State state_ = State::ground;
  bool afterCR_ = false;
  std::string body_;
};

/// Reads keys from a ConnInput. Waits only for the bytes a key needs, so the
/// byte after a lone ESC and everything after the key returned stay unread;
/// after an ESC with nothing behind it, at most kLoneEscWait.
class KeyReader {
 public:
  /// onByte sees each byte consumed that begins a key (for the key logs;
  /// bytes inside a sequence are not passed). stop cancels a wait.
  KeyReader(ConnInput& in, std::function<void(std::uint8_t)> onByte = {}, StopToken stop = {});
  /// The next key. Fails with the input's error (eof at end of input) or with
  /// "cancelled" once stop is raised; a key cut off by that is lost, and a
  /// cancelled read consumes nothing more.
  Result<KeyEvent> next();
  /// After an Enter from CR: takes an LF that is already waiting, as part of
  /// that Enter (CR LF in one burst), without waiting for one.
  void takeJoinedLF();

 private:
  ConnInput& in_;
  std::function<void(std::uint8_t)> onByte_;
  StopToken stop_;
  KeyDecoder dec_;
};

}  // namespace vidlark::term
