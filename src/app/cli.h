// The door's command line: -L/--local, -N<n>/--node=<n>, -S<n>/--socket=<n>,
// -D<path>/--dropfile=<path> and one bare dropfile path. Values are attached
// to their option; a value in the next argument is not taken.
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
};

/// args excludes the program name.
CliArgs parseCLIArgs(const std::vector<std::string>& args);

}  // namespace vidlark::app
