/*
 * Turns the command line, environment and disk state into a caller record in two steps:
 * locateDropfile picks a path, then decideUser loads it and applies the overrides. The path
 * travels as an optional, so finding no dropfile is an ordinary outcome that ends in guest
 * defaults, not an error. The functions share no state.
 */
#include "app/startup.h"

#include "base/text.h"
#include "bbs/dropfile.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace vidlark::app {

std::optional<std::string> locateDropfile(const CliArgs& cli, const EnvLookup& env,
                                          const std::optional<std::string>& exeDir) {
  // A path named here or by DOOR32 is returned unchecked: if it cannot be loaded, decideUser falls
  // back to guest and the candidates below are not tried.
  if (!cli.dropfile.empty()) {
    vlog("dropfile: from arg = %s", quote(cli.dropfile).c_str());
    return cli.dropfile;
  }
  if (auto d = env("DOOR32"); d && !d->empty()) {
    vlog("dropfile: from DOOR32 env = %s", quote(*d).c_str());
    return *d;
  }
  // Order is priority. Both spellings are listed because file names can be case-sensitive.
  std::vector<std::string> candidates = {"door32.sys", "DOOR32.SYS"};
  if (auto m = env("MTEMP"); m && !m->empty()) {
    candidates.push_back(platform::joinPath(*m, "door32.sys"));
    candidates.push_back(platform::joinPath(*m, "DOOR32.SYS"));
  }
  if (exeDir) {
    candidates.push_back(platform::joinPath(*exeDir, "door32.sys"));
    candidates.push_back(platform::joinPath(*exeDir, "DOOR32.SYS"));
  }
  // A directory, FIFO or device of that name is passed over: it could never
  // be read, and a later candidate may be the real dropfile.
  for (const auto& c : candidates) {
    if (platform::isRegularFile(c)) {
      vlog("dropfile: found at %s", quote(c).c_str());
      return c;
    }
    if (platform::fileStatusOk(c)) {
      vlog("dropfile: not at %s (not a regular file)", quote(c).c_str());
    } else {
      vlog("dropfile: not at %s", quote(c).c_str());
    }
  }
  return std::nullopt;
}

bbs::UserInfo decideUser(const CliArgs& cli, const std::optional<std::string>& dropfile) {
  bbs::UserInfo u = bbs::guestUser();
  // Wins even when a dropfile path was passed in.
  if (cli.local) {
    vlog("cli: -L/--local given - skipping dropfile search, using GUEST + stdio");
  } else if (dropfile) {
    if (auto loaded = bbs::loadDropfile(*dropfile)) {
      u = *loaded;
    } else {
      vlog("dropfile: load %s failed: %s - using GUEST defaults", quote(*dropfile).c_str(),
           loaded.error().message.c_str());
    }
  } else {
    vlog("dropfile: NOT FOUND - using GUEST defaults; on Windows the door will use stdio and output will "
         "appear locally on the BBS console, not to the user");
  }
  // Applies to guest and loaded records alike; zero or less keeps the record's node.
  if (cli.node > 0) {
    vlog("cli: -N/--node overrides node %d -> %d", u.nodeNumber, cli.node);
    u.nodeNumber = cli.node;
  }
  // Tested by flag, not by value, so socket 0 can be given too.
  if (cli.socketSet) {
    vlog("cli: -S/--socket overrides socket %d -> %d (commType forced to 2; Windows only, ignored by the Linux "
         "transport)",
         u.socketFD, cli.socket);
    u.socketFD = cli.socket;
    u.commType = 2;
  }
  return u;
}

bool envIsOne(const EnvLookup& env, const char* name) {
  auto v = env(name);
  // Unset, empty, "true" and "01" all give false.
  return v && *v == "1";
}

}  // namespace vidlark::app
