// Telnet commands removed from the caller's input on a socket connection.
//
// The BBS negotiates telnet before it starts the door and hands over the raw
// stream, but the client may still send commands at any time: a window-size
// report on every resize (IAC SB NAWS w w h h IAC SE, whose 0x50 for 80
// columns would type "P"), keep-alive NOPs, late answers to options. None of
// them is a key, and the door answers none of them: the BBS owns the
// negotiation. Limits: an IAC inside a subnegotiation that is neither IAC nor
// SE ends the subnegotiation and starts a command, and a subnegotiation that
// runs past kMaxSubnegotiation bytes is given up, so a client that never sends
// IAC SE cannot swallow the rest of the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/io.h"

namespace vidlark::bbs {

/// Bytes of one subnegotiation's body after which it is taken as unterminated.
inline constexpr std::size_t kMaxSubnegotiation = 4096;

/// The state machine, fed one chunk at a time; its state carries sequences
/// split across chunks. Also turns the network line endings CR LF and CR NUL
/// into a lone CR, the Enter key a terminal sends, so that no LF or NUL that
/// follows a CR (in the same chunk or a later one) becomes a second key.
class TelnetDecoder {
 public:
  /// Removes the command bytes from data in place; returns how many bytes of
  /// input remain at its front.
  std::size_t filter(std::span<std::uint8_t> data);

 private:
  enum class State { Data, AfterCr, Iac, Option, Sub, SubIac };
  bool take(std::uint8_t b);  // true when b is input
  void noteCommand(const char* what, int value);

  State state_ = State::Data;
  std::uint8_t command_ = 0;  // WILL/WONT/DO/DONT awaiting its option
  int subOption_ = -1;        // first byte of the subnegotiation, -1 before it
  std::size_t subLength_ = 0;
  int logged_ = 0;
};

/// A Reader over a socket connection that hands on only the caller's input.
class TelnetFilter : public Reader {
 public:
  explicit TelnetFilter(std::shared_ptr<Reader> inner) : inner_(std::move(inner)) {}
  /// Reads the connection until at least one byte of input remains (a read
  /// of nothing but commands is followed by another); errors and the end of
  /// input are passed on as they come. An empty buffer returns 0.
  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  const std::shared_ptr<Reader>& inner() const { return inner_; }

 private:
  std::shared_ptr<Reader> inner_;
  TelnetDecoder decoder_;
};

}  // namespace vidlark::bbs
