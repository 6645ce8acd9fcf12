// The door's command line: -L/--local, -N<n>/--node=<n>, -S<n>/--socket=<n>,
// -D<path>/--dropfile=<path>, one bare dropfile path, and --help/--version.
// Values are attached to their option; a value in the next argument is not
// taken.
#pragma once

#include <string>
#include <vector>

namespace vidlark::app {

struct CliArgs {
  std::string dropfile;  ///< empty when none
  int node = 0;          ///< 0 when none or unparsable
  int socket = 0;
  bool socketSet = false;
  bool local = false;
  bool help = false;     ///< -h, --help, -?, /?: print usageText() and exit
  bool version = false;  ///< -V, --version: print versionText() and exit
};

/// args excludes the program name.
CliArgs parseCLIArgs(const std::vector<std::string>& args);

/// "vidlark VERSION\n".
std::string versionText();
/// The options and the settings a sysop sets, for --help.
std::string usageText();

}  // namespace vidlark::app
