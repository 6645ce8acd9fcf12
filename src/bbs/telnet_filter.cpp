#include "bbs/telnet_filter.h"

#include "platform/log.h"

namespace vidlark::bbs {
namespace {

// Telnet command bytes (RFC 854, 855).
constexpr std::uint8_t kSe = 240, kSb = 250, kWill = 251, kDont = 254, kIac = 255;

// Enough log lines to see what a client sends; a client that keeps the
// connection alive with NOPs must not fill the log.
constexpr int kLoggedCommands = 16;

const char* commandName(std::uint8_t b) {
  static const char* const names[] = {"SE", "NOP", "DM",  "BRK", "IP",   "AO",   "AYT", "EC",
                                      "EL", "GA",  "SB",  "WILL", "WONT", "DO",   "DONT", "IAC"};
  return b >= kSe ? names[b - kSe] : nullptr;
}

}  // namespace

void TelnetDecoder::noteCommand(const char* what, int value) {
  if (logged_ > kLoggedCommands) return;
  ++logged_;
  if (logged_ > kLoggedCommands) {
    vlog("telnet: later commands from the client are removed without a log line");
  } else if (value < 0) {
    vlog("telnet: removed IAC %s from the caller's input", what);
  } else {
    vlog("telnet: removed IAC %s %d from the caller's input", what, value);
  }
}

bool TelnetDecoder::take(std::uint8_t b) {
  switch (state_) {
    case State::AfterCr:
      state_ = State::Data;
      if (b == '\n' || b == 0) return false;
      [[fallthrough]];
    case State::Data:
      if (b == kIac) {
        state_ = State::Iac;
        return false;
      }
      if (b == '\r') state_ = State::AfterCr;
      return true;
    case State::Option:
      state_ = State::Data;
      noteCommand(commandName(command_), b);
      return false;
    case State::Sub:
      if (b == kIac) {
        state_ = State::SubIac;
        return false;
      }
      break;
    case State::SubIac:
      if (b == kIac) {  // an escaped 0xFF inside the subnegotiation
        state_ = State::Sub;
        break;
      }
      noteCommand("SB", subOption_);
      state_ = State::Iac;
      if (b == kSe) {
        state_ = State::Data;
        return false;
      }
      // Any other command ends the subnegotiation and is taken as itself.
      [[fallthrough]];
    case State::Iac:
      state_ = State::Data;
      if (b == kIac) return true;  // IAC IAC is one 0xFF of input
      if (b == kSb) {
        state_ = State::Sub;
        subOption_ = -1;
        subLength_ = 0;
      } else if (b >= kWill && b <= kDont) {
        command_ = b;
        state_ = State::Option;
      } else if (const char* name = commandName(b)) {
        noteCommand(name, -1);
      } else {
        // Not a command at all; both bytes go, as a client would not mean them as keys.
        noteCommand("with the non-command byte", b);
      }
      return false;
  }
  // A byte of a subnegotiation's body.
  if (subOption_ < 0) subOption_ = b;
  if (++subLength_ > kMaxSubnegotiation) {
    vlog("telnet: subnegotiation for option %d ran past %zu bytes without IAC SE; input resumes", subOption_,
         kMaxSubnegotiation);
    state_ = State::Data;
  }
  return false;
}

std::size_t TelnetDecoder::filter(std::span<std::uint8_t> data) {
  std::size_t kept = 0;
  for (std::uint8_t b : data) {
    if (take(b)) data[kept++] = b;
  }
  return kept;
}

Result<std::size_t> TelnetFilter::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return 0;
  for (;;) {
    auto n = inner_->read(buf);
    if (!n) return n;
    if (std::size_t kept = decoder_.filter(buf.first(*n)); kept > 0) return kept;
  }
}

}  // namespace vidlark::bbs
