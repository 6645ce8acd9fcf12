// A short yt-dlp query that the caller can stop: proc::runQuery with a stop
// token, whose raise kills the program.
#pragma once

#include "proc/query.h"
#include "term/stop_signal.h"

namespace vidlark::source {

using proc::kMaxQueryLine;
using proc::QueryEnd;
using proc::QueryRun;
using proc::queryTimeLimit;

/// proc::runQuery(), killed also once stop is raised (the run's end is then
/// QueryEnd::stopped unless the program had already succeeded). A stop
/// raised before the start gives a stopped run without starting anything.
Result<QueryRun> runQuery(const std::vector<std::string>& argv, const term::StopToken& stop,
                          std::chrono::milliseconds limit, const std::function<void(std::string_view)>& onLine);

}  // namespace vidlark::source
