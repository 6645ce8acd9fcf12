/*
 * Ties a stop token to a running child process: the start callback registers a kill, and the run's
 * end is then adjusted to tell a stop from an ordinary exit.
 */
#include "source/query.h"

namespace vidlark::source {

Result<QueryRun> runQuery(const std::vector<std::string>& argv, const term::StopToken& stop,
                          std::chrono::milliseconds limit, const std::function<void(std::string_view)>& onLine) {
  if (stop.raised()) {
    QueryRun run;
    run.end = QueryEnd::stopped;
    return run;
  }
  // Declared outside the start callback, so the registration stays in force until the run has
  // returned.
  term::StopToken::Registration onStop;
  auto run = proc::runQuery(argv, limit, onLine, [&](std::shared_ptr<platform::Process> p) {
    onStop = stop.onRaise([p] { p->kill(); });
  });
  if (run && run->end == QueryEnd::exited && stop.raised() && !run->status.success()) run->end = QueryEnd::stopped;
  return run;
}

}  // namespace vidlark::source
