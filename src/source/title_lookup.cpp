/*
 * Asks yt-dlp for a video's title and length by running it as a child process and reading what it
 * prints. Title queries go through runProbe, which blocks until the program ends, and the two
 * resolve functions put a spinner around that wait. The length query for a running playback starts
 * the process itself, so that a stop token can kill it. Both length queries hand the printed line
 * to parseDuration, which turns an unusable value into 0 instead of an error.
 */
#include "source/title_lookup.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "platform/log.h"
#include "platform/process.h"
#include "proc/registry.h"
#include "proc/tools.h"
#include "screen/spinner.h"
#include "term/layout.h"

namespace vidlark::source {

namespace {

// yt-dlp's standard output for the prints before url.
Result<std::string> runProbe(std::string_view url, std::vector<std::string> prints) {
  const std::string& ytdlp = proc::ytdlpPath();
  vlog("probing: %s using %s", quote(url).c_str(), ytdlp.c_str());
  std::vector<std::string> argv{ytdlp, "--no-warnings", "--skip-download"};
  // yt-dlp prints the fields in the order given here, and probeVideo splits the output on that
  // order.
  for (auto& p : prints) {
    argv.push_back("--print");
    argv.push_back(std::move(p));
  }
  argv.emplace_back(url);
  auto run = platform::runToEnd(argv);
  if (!run || !run->status.success()) {
    std::string failure = run ? run->status.describe() : run.error().message;
    // There is standard error to read only if the program ran; a start failure leaves message
    // empty and so falls back to the start error.
    std::string message(trimSpace(run ? std::string_view(run->err) : std::string_view()));
    if (message.empty()) message = failure;
    vlog("yt-dlp probe failed: %s :: %s", failure.c_str(), message.c_str());
    return fail(message);
  }
  return std::move(run->out);
}

}  // namespace

Result<std::string> probeYouTube(std::string_view url) {
  auto out = runProbe(url, {"%(title)s"});
  if (!out) return std::unexpected(out.error());
  std::string title(trimSpace(*out));
  vlog("title: %s", title.c_str());
  return title;
}

int parseDuration(std::string_view text) {
  constexpr long long kLimit = 30LL * 24 * 3600;
  text = trimSpace(text);
  auto dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // At most nine digits keep n below 1,000,000,000, so the sum cannot overflow. "212.7" gives 212;
  // "12.", ".5", "-5" and "NA" give 0.
  if (whole.empty() || whole.size() > 9 || !digits(whole) || !digits(frac) ||
      (dot != std::string_view::npos && frac.empty()))
    return 0;
  long long n = 0;
  for (char c : whole) n = n * 10 + (c - '0');
  return n > kLimit ? 0 : static_cast<int>(n);
}

Result<VideoInfo> probeVideo(std::string_view url) {
  auto out = runProbe(url, {"%(duration)s", "%(title)s"});
  if (!out) return std::unexpected(out.error());
  std::string_view text(*out);
  // The duration cannot hold a line break, so the first one ends it: "212\nSome title\n" gives 212
  // and "Some title". Without a line break the whole output is read as the duration and the title
  // is empty.
  auto nl = text.find('\n');
  VideoInfo info;
  info.durationSeconds = parseDuration(text.substr(0, nl));
  info.title = nl == std::string_view::npos ? "" : std::string(trimSpace(text.substr(nl + 1)));
  vlog("title: %s (%d s)", info.title.c_str(), info.durationSeconds);
  return info;
}

Result<int> probeDuration(std::string_view url, const term::StopToken& stop) {
  platform::SpawnOptions o;
  o.argv = {proc::ytdlpPath(), "--no-warnings", "--skip-download", "--print", "%(duration)s", std::string(url)};
  o.stdinMode = platform::StdinMode::null;
  o.stdoutMode = platform::StdoutMode::pipe;
  o.stderrMode = platform::StderrMode::capture;
  auto started = platform::Process::start(o);
  if (!started) return fail(wrap("yt-dlp start", started.error()));
  std::shared_ptr<platform::Process> p = *started;
  proc::registerCmd(p);
  // The callback keeps its own share of the process object, so the object still exists whenever it
  // runs.
  auto onStop = stop.onRaise([p] { p->kill(); });
  // One number is expected: what goes beyond a few lines is not read.
  std::string out;
  platform::HandleReader in(p->takeStdout());
  std::uint8_t buf[512];
  // The size is checked before each read, so out can end up at 4095 + 512 = 4607 bytes at most.
  while (out.size() < 4096) {
    auto n = in.read(buf);
    if (!n) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  // Closed before the wait: a child with more to print would otherwise block on a full pipe and
  // wait() would not return.
  in.handle().close();
  const auto status = p->wait();
  proc::unregisterCmd(p.get());
  // Tested before the exit status, because a killed child also counts as unsuccessful and would be
  // reported as a yt-dlp failure.
  if (stop.raised()) return fail("yt-dlp duration: stopped");
  if (!status.success()) {
    std::string message(trimSpace(p->stderrText()));
    return fail("yt-dlp duration: " + (message.empty() ? status.describe() : message));
  }
  return parseDuration(std::string_view(out).substr(0, out.find('\n')));
}

Result<VideoInfo> resolveVideo(Writer& w, std::string_view url) {
  screen::SpinnerTask spin(w, term::layout().statusRow, 20, "resolving...");
  auto info = probeVideo(url);
  spin.stop();
  return info;
}

Result<std::string> resolveTitle(Writer& w, std::string_view url) {
  screen::SpinnerTask spin(w, term::layout().statusRow, 20, "resolving...");
  auto title = probeYouTube(url);
  spin.stop();
  return title;
}

}  // namespace vidlark::source
