// One short tool run (a search, a title lookup, a length, a start-up query)
// that cannot hold the door: it is in the child-process registry while it
// runs and is killed at its time limit. Its output is handed over line by
// line and never gathered whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace vidlark::proc {

/// The time limit of a short query when VIDLARK_QUERY_SECONDS does not set
/// another.
inline constexpr std::chrono::seconds kDefaultQueryLimit{30};

/// VIDLARK_QUERY_SECONDS, a whole number of seconds from 1 to 3600; unset,
/// or any other value (logged), gives kDefaultQueryLimit.
std::chrono::seconds queryTimeLimit();

/// The longest line of a query's output handed on, in bytes; the rest of a
/// longer line is dropped.
inline constexpr std::size_t kMaxQueryLine = 4096;

enum class QueryEnd {
  exited,    ///< the program ended by itself (or was killed from outside)
  stopped,   ///< the caller's stop killed it (set by the caller's wrapper)
  timedOut,  ///< the time limit passed and the program was killed
};

struct QueryRun {
  platform::ExitStatus status;
  std::string err;  ///< the tail of its standard error
  QueryEnd end = QueryEnd::exited;
};

/// Runs argv with standard input from nothing and calls onLine (on this
/// thread) with each line of its standard output, without the LF and cut to
/// kMaxQueryLine bytes; a last line without an LF comes too. Waits for the
/// end, at most limit. onStarted, when given, gets the process as soon as it
/// runs (to kill it from elsewhere). Fails only when the program cannot
/// start (the platform's reason).
Result<QueryRun> runQuery(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          const std::function<void(std::string_view)>& onLine,
                          const std::function<void(std::shared_ptr<platform::Process>)>& onStarted = {});

}  // namespace vidlark::proc
