// Start-up decisions that depend only on the command line, the environment
// and the file system: which dropfile, which caller record.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/cli.h"
#include "bbs/user_info.h"

namespace vidlark::app {

/// Environment lookup seam: nullopt when the variable is unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

/// The dropfile to read: the command line's, else DOOR32's, else the first of
/// door32.sys/DOOR32.SYS in the current directory, in MTEMP and beside the
/// executable that is a regular file. nullopt when none. Logs each decision.
std::optional<std::string> locateDropfile(const CliArgs& cli, const EnvLookup& env,
                                          const std::optional<std::string>& exeDir);

/// The caller record: guest for --local or when nothing was found or loading
/// failed, else the loaded dropfile; then the -N and -S overrides.
bbs::UserInfo decideUser(const CliArgs& cli, const std::optional<std::string>& dropfile);

/// Whether the environment variable is exactly "1".
bool envIsOne(const EnvLookup& env, const char* name);

}  // namespace vidlark::app
