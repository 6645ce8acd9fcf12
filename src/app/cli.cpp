/*
 * Turns the argument list into a CliArgs in one pass and builds the texts for help and version
 * requests. Parsing reports no errors: unknown dash options and empty arguments are skipped, and a
 * bad number falls back to a default or an earlier value. Nothing here prints or exits; the caller
 * acts on the flags.
 */
#include "app/cli.h"

#include <limits>

#include "base/text.h"
#include "base/version.h"

namespace vidlark::app {
namespace {
// A value that parses but leaves the int range is treated as not parsing.
std::optional<int> toInt(std::string_view s) {
  auto v = parseInt(s);
  if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()) return std::nullopt;
  // The range test must come before this cast: with a 32-bit int, 4294967297 would otherwise turn
  // into 1.
  return static_cast<int>(*v);
}
}  // namespace

CliArgs parseCLIArgs(const std::vector<std::string>& args) {
  CliArgs c;
  for (const std::string& a : args) {
    if (a.empty()) continue;
    std::string_view v = a;
    // Tested before the bare-argument branch, which would take "/?" as a dropfile path.
    if (v == "-h" || v == "--help" || v == "-?" || v == "/?") {
      c.help = true;
    } else if (v == "-V" || v == "--version") {
      c.version = true;
    } else if (v == "-L" || v == "--local") {
      c.local = true;
    } else if (v.starts_with("--node=")) {
      // A bad value resets the node to 0, even after an earlier good one.
      c.node = toInt(v.substr(7)).value_or(0);
    } else if (v.starts_with("-N")) {
      c.node = toInt(v.substr(2)).value_or(0);
    } else if (v.starts_with("--socket=") || v.starts_with("-S")) {
      // Skips the prefix, 2 characters for "-S7" and 9 for "--socket=7"; a bad value leaves an
      // earlier socket in place.
      if (auto s = toInt(v.substr(v.starts_with("-S") ? 2 : 9))) {
        c.socket = *s;
        c.socketSet = true;
      }
    } else if (v.starts_with("--dropfile=")) {
      c.dropfile = std::string(v.substr(11));
    } else if (v.starts_with("-D")) {
      c.dropfile = std::string(v.substr(2));
    } else if (!v.starts_with("-")) {
      // A bare path only fills a gap, so the first one wins and a non-empty -D or --dropfile=
      // beats it in either order.
      if (c.dropfile.empty()) c.dropfile = a;
    }
  }
  return c;
}

std::string versionText() { return strf("vidlark %s\n", buildVersion()); }

std::string usageText() {
  return versionText() +
         "A video door for BBS callers: the BBS starts it for one caller, with the caller's connection on\n"
         "standard input and output (on Windows also an inherited socket named in DOOR32.SYS).\n"
         "\n"
         "usage: vidlark [options] [DROPFILE]\n"
         "  -D<path>, --dropfile=<path>  the DOOR32.SYS or DOOR.SYS the BBS wrote (or as the bare argument)\n"
         "  -N<n>, --node=<n>            the node number\n"
         "  -S<n>, --socket=<n>          the socket handle of the caller's connection (Windows)\n"
         "  -L, --local                  a local caller on this console: no dropfile is looked for\n"
         "  -h, --help                   this text\n"
         "  -V, --version                the version\n"
         "\n"
         "Settings are environment variables (VIDLARK_HOSTNAME, VIDLARK_AUDIO_PORT, VIDLARK_LIBRARY_PATH,\n"
         "VIDLARK_IDLE_MINUTES, ...); the README's settings table lists them all. The door writes its log to\n"
         "vidlark.log in the temporary directory and ends with status 0.\n";
}

}  // namespace vidlark::app
