// A video's title and length through yt-dlp: short queries, in the
// child-process registry while they run, each with the time limit of
// queryTimeLimit() and killed by a raised stop.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"
#include "term/conn_input.h"
#include "term/stop_signal.h"

namespace vidlark::source {

/// The trimmed standard output of yt-dlp's title print for url (empty is a
/// success; several lines stay joined). On failure the error text is yt-dlp's
/// trimmed standard error, or when that is empty the failure itself
/// ("exit status 1", or why the program could not start); after the time
/// limit it says that yt-dlp gave no answer in that time, and a raised stop
/// gives "title lookup stopped".
Result<std::string> probeYouTube(std::string_view url, const term::StopToken& stop = {});

/// A video's title and length, from one yt-dlp run.
struct VideoInfo {
  std::string title;         ///< as probeYouTube() gives it
  int durationSeconds = 0;   ///< whole seconds; 0 when unknown
};

/// Like probeYouTube(), with the duration printed on a line of its own before
/// the title. A duration that is not a plain non-negative decimal number of
/// at most 30 days ("NA" for a live stream or an unknown length) is unknown.
Result<VideoInfo> probeVideo(std::string_view url, const term::StopToken& stop = {});

/// The length of the video at url from yt-dlp's duration print, for a
/// playback that started without one: whole seconds, 0 when yt-dlp does not
/// know it. stop (the playback's end) kills it.
Result<int> probeDuration(std::string_view url, const term::StopToken& stop);

/// A duration yt-dlp printed ("%(duration)s", in a search hit or a title
/// lookup): whole seconds of a plain decimal number (a fraction is cut off),
/// or 0 when unknown, not a plain number, negative, or above 30 days.
int parseDuration(std::string_view text);

/// probeYouTube() while a spinner labelled "resolving..." turns on the status row,
/// column 20 of w. The spinner has erased its line before this returns;
/// nothing else may write to w meanwhile.
Result<std::string> resolveTitle(Writer& w, std::string_view url);

/// resolveTitle() that reads the caller's keys from in meanwhile
/// (screen::spinWhile): Esc, Q or Ctrl-C kill the lookup (error "title lookup
/// cancelled"), and the end of input does too (an end-of-input error).
Result<std::string> resolveTitle(Writer& w, term::ConnInput& in, std::string_view url);

}  // namespace vidlark::source
