/*
 * Runs one child program under a time limit, streaming its standard output to a callback while a
 * second thread keeps the clock. The calling thread reads until the output ends, then collects the
 * exit status, and only afterwards stops the clock. Killing the child is what ends a read that
 * would otherwise block past the limit.
 */
#include "proc/query.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "proc/registry.h"

namespace vidlark::proc {

std::chrono::seconds queryTimeLimit() {
  auto value = platform::getEnv("VIDLARK_QUERY_SECONDS");
  if (!value) return kDefaultQueryLimit;
  auto n = parseInt(trimSpace(*value));
  if (n && *n >= 1 && *n <= 3600) return std::chrono::seconds(*n);
  vlog("query: VIDLARK_QUERY_SECONDS=%s is not a number of seconds from 1 to 3600; using %d", quote(*value).c_str(),
       static_cast<int>(kDefaultQueryLimit.count()));
  return kDefaultQueryLimit;
}

Result<QueryRun> runQuery(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          const std::function<void(std::string_view)>& onLine,
                          const std::function<void(std::shared_ptr<platform::Process>)>& onStarted) {
  platform::SpawnOptions o;
  o.argv = argv;
  o.stdinMode = platform::StdinMode::null;
  o.stdoutMode = platform::StdoutMode::pipe;
  o.stderrMode = platform::StderrMode::capture;
  auto started = platform::Process::start(o);
  if (!started) return fail(started.error());
  std::shared_ptr<platform::Process> p = *started;
  registerCmd(p);
  if (onStarted) onStarted(p);

  // The limit's timer: a thread that waits for the end of the reads below.
  struct Timer {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool fired = false;
  };
  auto timer = std::make_shared<Timer>();
  std::thread limiter([timer, p, limit] {
    std::unique_lock lk(timer->mu);
    // False only when the limit passes with done still unset; the predicate also covers a notify
    // sent before this wait begins.
    if (!timer->cv.wait_for(lk, limit, [&] { return timer->done; })) {
      timer->fired = true;
      p->kill();
    }
  });

  platform::HandleReader out(p->takeStdout());
  std::string line;
  bool cut = false;
  std::uint8_t buf[16384];
  for (;;) {
    auto n = out.read(buf);
    if (!n) break;
    std::string_view chunk(reinterpret_cast<const char*>(buf), *n);
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      if (!cut) {
        // Cannot wrap, as line never grows past kMaxQueryLine. With 4090 bytes held and a 10-byte
        // piece, room is 6: six bytes are added and cut skips further pieces up to the LF.
        const std::size_t room = kMaxQueryLine - line.size();
        line.append(piece.substr(0, room));
        cut = piece.size() > room;
      }
      if (nl == std::string_view::npos) break;
      onLine(line);
      line.clear();
      cut = false;
      chunk.remove_prefix(nl + 1);
    }
  }
  // Blank lines ended by an LF are reported above; an empty remainder is not.
  if (!line.empty()) onLine(line);
  out.handle().close();
  QueryRun run;
  // Waiting comes after the reads, since a child blocked on a full pipe would not exit.
  run.status = p->wait();
  {
    std::lock_guard lk(timer->mu);
    timer->done = true;
  }
  timer->cv.notify_all();
  limiter.join();
  unregisterCmd(p.get());
  run.err = p->stderrText();
  // Needs no lock: the join has ended the only thread that writes fired.
  if (timer->fired) run.end = QueryEnd::timedOut;
  return run;
}

}  // namespace vidlark::proc
