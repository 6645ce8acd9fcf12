// The parts of an absolute http:// or https:// URL that the installer's HTTP
// client and its loopback check need.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vidlark::setup {

struct Url {
  std::string scheme;  ///< "http" or "https", lower case
  std::string host;    ///< without the brackets of an IPv6 literal
  int port = 0;        ///< the explicit port, else 80 or 443
  std::string target;  ///< path and query, at least "/"; the fragment is dropped
};

/// Fails, naming the URL, for anything but an absolute http or https URL with
/// a host (user information is refused too).
Result<Url> parseUrl(std::string_view url);

/// True for "http://127.0.0.1:<port>" with an optional trailing "/" and
/// nothing else: the only API base the environment may substitute.
bool isLoopbackBase(std::string_view base);

}  // namespace vidlark::setup
