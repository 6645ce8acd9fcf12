/*
 * Turns the arguments into a CliArgs in one pass, telling options apart by prefix and passing
 * their numbers through toInt; unknown options are skipped without an error.
 */
#include "app/cli.h"

#include <limits>

#include "base/text.h"

namespace vidlark::app {
namespace {
// A value that parses but leaves the int range is treated as not parsing.
std::optional<int> toInt(std::string_view s) {
  auto v = parseInt(s);
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*v);
}
}  // namespace

CliArgs parseCLIArgs(const std::vector<std::string>& args) {
  CliArgs c;
  for (const std::string& a : args) {
    if (a.empty()) continue;
    std::string_view v = a;
    if (v == "-L" || v == "--local") {
      c.local = true;
    } else if (v.starts_with("--node=")) {
      c.node = toInt(v.substr(7)).value_or(0);
    } else if (v.starts_with("-N")) {
      c.node = toInt(v.substr(2)).value_or(0);
    } else if (v.starts_with("--socket=") || v.starts_with("-S")) {
      // An unparsable number leaves an earlier socket in place, whereas an unparsable node resets
      // node to 0.
      if (auto s = toInt(v.substr(v.starts_with("-S") ? 2 : 9))) {
        c.socket = *s;
        c.socketSet = true;
      }
    } else if (v.starts_with("--dropfile=")) {
      c.dropfile = std::string(v.substr(11));
    } else if (v.starts_with("-D")) {
      c.dropfile = std::string(v.substr(2));
    } else if (!v.starts_with("-")) {
      // A bare path fills only an empty dropfile, so a path given with -D wins in either order.
      if (c.dropfile.empty()) c.dropfile = a;
    }
  }
  return c;
}

}  // namespace vidlark::app
