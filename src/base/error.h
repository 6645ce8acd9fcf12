// Errors as values: a message that carries its context, whether the failure
// was an end of input (the caller hung up, or pressed Ctrl-C), and whether
// trying again could help.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vidlark {

/// What trying again could do about a failure.
enum class ErrorKind : unsigned char {
  other,      ///< unknown or passing: worth another attempt
  permanent,  ///< the thing asked for is gone, refused or not there: another attempt gives the same
};

struct Error {
  std::string message;
  bool eof = false;  ///< true when the failure is an end of input
  ErrorKind kind = ErrorKind::other;  ///< decided where the failure was read, never from message

  static Error endOfInput() { return Error{"EOF", true}; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

/// "context: message", keeping the end-of-input mark.
inline Error wrap(std::string_view context, const Error& inner) {
  Error e{std::string(context), inner.eof, inner.kind};
  e.message += ": ";
  e.message += inner.message;
  return e;
}

}  // namespace vidlark
