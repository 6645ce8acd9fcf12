#include "source/title_lookup.h"

#include "base/text.h"
#include "platform/log.h"
#include "platform/process.h"
#include "proc/tools.h"
#include "screen/spinner.h"
#include "term/layout.h"

namespace vidlark::source {

Result<std::string> probeYouTube(std::string_view url) {
  const std::string& ytdlp = proc::ytdlpPath();
  vlog("probing: %s using %s", quote(url).c_str(), ytdlp.c_str());
  auto run = platform::runToEnd({ytdlp, "--no-warnings", "--skip-download", "--print", "%(title)s", std::string(url)});
  if (!run || !run->status.success()) {
    std::string failure = run ? run->status.describe() : run.error().message;
    std::string message(trimSpace(run ? std::string_view(run->err) : std::string_view()));
    if (message.empty()) message = failure;
    vlog("yt-dlp probe failed: %s :: %s", failure.c_str(), message.c_str());
    return fail(message);
  }
  std::string title(trimSpace(run->out));
  vlog("title: %s", title.c_str());
  return title;
}

Result<std::string> resolveTitle(Writer& w, std::string_view url) {
  screen::SpinnerTask spin(w, term::layout().statusRow, 20, "resolving...");
  auto title = probeYouTube(url);
  spin.stop();
  return title;
}

}  // namespace vidlark::source
