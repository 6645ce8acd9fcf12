/*
 * Returns a fixed machine name and refuses to create directories.
 */
#include "host.h"

namespace vidlark::setup {

std::string machineName() { return "x86"; }

Status makeDirs(const std::string& dir) { return fail("mkdir " + dir + ": not used on Windows"); }

}  // namespace vidlark::setup
