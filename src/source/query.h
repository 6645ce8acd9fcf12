// One short yt-dlp query (a search, a title lookup, a length) run as a child
// process that cannot hold the door: it is in the child-process registry
// while it runs, a raised stop kills it, and so does its time limit. Its
// output is handed over line by line and never gathered whole.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/process.h"
#include "term/stop_signal.h"

namespace vidlark::source {

/// The time limit of a search or title lookup when VIDLARK_QUERY_SECONDS does
/// not set another.
inline constexpr std::chrono::seconds kDefaultQueryLimit{30};

/// VIDLARK_QUERY_SECONDS, a whole number of seconds from 1 to 3600; unset,
/// or any other value (logged), gives kDefaultQueryLimit.
std::chrono::seconds queryTimeLimit();

/// The longest line of a query's output handed on, in bytes; the rest of a
/// longer line is dropped.
inline constexpr std::size_t kMaxQueryLine = 4096;

enum class QueryEnd {
  exited,    ///< the program ended by itself
  stopped,   ///< the stop was raised and the program killed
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
/// end, at most limit. Fails only when the program cannot start (the
/// platform's reason); a stop raised before the start gives a stopped run
/// without starting anything.
Result<QueryRun> runQuery(const std::vector<std::string>& argv, const term::StopToken& stop,
                          std::chrono::milliseconds limit, const std::function<void(std::string_view)>& onLine);

}  // namespace vidlark::source
