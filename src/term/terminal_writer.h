// The door's output as the caller's terminal takes it. The screen code writes
// for a BBS terminal: CP437 text on a screen whose default colours are light
// grey on black. In front of the connection, this writer turns that into what
// another terminal needs:
//  - utf8: every CP437 glyph byte (0x80-0xFF, and the arrows 0x18 and 0x19
//    that the channel buttons use) becomes its Unicode character in UTF-8;
//  - blackDefault: every SGR sequence that leaves the foreground or the
//    background at the terminal's default gets light grey (37) or black (40)
//    added, and the very first bytes set that pen, so that a terminal with
//    dark text on white shows the TV as a BBS terminal does;
//  - utf8 also passes text between kRawTextStart and kRawTextEnd unchanged;
//  - plainArrows (CP437 text): the arrows 0x18 and 0x19 become "^" and "v".
//    They are in CP437's control range, and a BBS that translates CP437 for
//    its caller (ENiGMA½'s default door encoding) passes them on as control
//    characters, which the caller's terminal does not draw.
// Escape sequences pass unchanged (but for the colours added), and so do the
// strings introduced by ESC P (DCS: sixel images), ESC _ (APC: SyncTERM's
// commands), ESC ] (OSC), ESC ^ (PM) and ESC X (SOS) up to their ESC \ or,
// for OSC, BEL: payloads are never translated. The state carries across
// writes, so a sequence or a string may be split anywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/io.h"
#include "term/terminal.h"

namespace vidlark::term {

/// The UTF-8 bytes of the character CP437 draws for byte b: for 0x80-0xFF its
/// Unicode equivalent, for 0x18 and 0x19 the arrows; empty for other bytes.
std::string_view cp437Glyph(std::uint8_t b);
/// The CP437 byte that draws character c: printable ASCII as itself, the
/// rest from 0x80-0xFF; -1 when CP437 has no glyph for it.
int cp437ByteFor(char32_t c);

/// Text for a UTF-8 terminal in its own encoding, past the CP437
/// translation: a title's letters in any script. A TerminalWriter with utf8
/// passes what lies between the two marks unchanged and drops the marks; it
/// is only ever sent through one. rawText wraps utf8 (control bytes dropped).
inline constexpr char kRawTextStart = '\x01';
inline constexpr char kRawTextEnd = '\x02';
std::string rawText(std::string_view utf8);

class TerminalWriter : public Writer {
 public:
  struct Options {
    bool utf8 = false;
    bool blackDefault = false;
    bool plainArrows = false;  ///< only without utf8
  };
  TerminalWriter(std::shared_ptr<Writer> next, Options options);

  /// Writes the adapted bytes to next in one write. Returns data.size() on
  /// success, next's error otherwise. Safe from several threads; each write
  /// is adapted and passed on whole.
  Result<std::size_t> write(std::span<const std::uint8_t> data) override;

 private:
  enum class State { ground, rawText, escape, escapeIntermediate, csi, string, stringEscape };

  // Runs the state machine over data; where the output differs from data,
  // out_ receives everything up to that point and the replacement.
  void adapt(std::span<const std::uint8_t> data);
  // Copies data[copied_, end) to out_.
  void flushUpTo(std::span<const std::uint8_t> data, std::size_t end);
  // The control sequence ends at data[i]: adds the default colours an SGR needs.
  void endCSI(std::span<const std::uint8_t> data, std::size_t i);

  std::shared_ptr<Writer> next_;
  Options options_;
  std::mutex mu_;
  State state_ = State::ground;
  bool stringEndsAtBEL_ = false;
  bool penSet_ = false;
  std::string params_;  // of the control sequence being read, up to a bound
  bool paramsOverflow_ = false;
  std::string out_;     // adapted bytes of the current write
  std::size_t copied_ = 0;  // bytes of the current write already in out_
  bool changed_ = false;
};

/// What the session writes through: next itself for a CTerm terminal that
/// takes CP437 (nothing to adapt), else a TerminalWriter with utf8 set for a
/// UTF-8 terminal, blackDefault set for every terminal other than CTerm, and
/// plainArrows for a CP437 terminal other than CTerm.
std::shared_ptr<Writer> writerFor(std::shared_ptr<Writer> next, const TerminalInfo& t);

}  // namespace vidlark::term
