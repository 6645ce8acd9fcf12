// Errors as values: a message that carries its context, and whether the
// failure was an end of input (the caller hung up, or pressed Ctrl-C).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vidlark {

struct Error {
  std::string message;
  bool eof = false;  ///< true when the failure is an end of input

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
  Error e{std::string(context), inner.eof};
  e.message += ": ";
  e.message += inner.message;
  return e;
}

}  // namespace vidlark
