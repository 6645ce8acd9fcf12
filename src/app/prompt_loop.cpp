/*
 * Turns each line or channel button the caller enters at the prompt into an action, then returns
 * to the prompt until the caller quits or a read yields no line. A typed line is matched against
 * the command words first, then taken as a link, and whatever is left becomes a YouTube search.
 * Library choices, links and search hits all end up as a PlayRequest in one play loop, where a
 * channel key leads straight on to a neighbouring library entry. The last library position carries
 * over from one command to the next, so channel steps continue from it.
 */
#include "app/prompt_loop.h"

#include <chrono>
#include <optional>
#include <thread>

#include "base/text.h"
#include "library/editor.h"
#include "library/library_file.h"
#include "library/settings.h"
#include "library/stream_url.h"
#include "platform/log.h"
#include "screen/cabinet.h"
#include "screen/music_cue.h"
#include "screen/notice.h"
#include "screen/pick_list.h"
#include "screen/spinner.h"
#include "screen/status.h"
#include "screen/tv.h"
#include "source/link.h"
#include "source/search.h"
#include "source/watch_url.h"
#include "term/layout.h"
#include "term/line_editor.h"

namespace vidlark::app {

// With n = 5, up from 3 gives 2, and up from 0 or -1 gives 4; down from -1 gives 0, and down from
// 4 gives (4 + 1) % 5 = 0. A stale last of 7 is caught before the arithmetic: up gives 4, down
// gives 0. An empty library gives -1, which must not be used as an index.
int channelStep(int last, int direction, int n) {
  if (n <= 0) return -1;
  if (last >= n) return direction == term::kChannelUp ? n - 1 : 0;
  if (direction == term::kChannelUp) return last > 0 ? last - 1 : n - 1;
  return (last + 1) % n;
}

namespace {

class PromptLoop {
 public:
  PromptLoop(Session& s, const PlayFn& play) : s_(s), w_(*s.writer), in_(*s.input), play_(play) {}

  void run() {
    for (;;) {
      screen::drawPrompt(w_);
      int button = 0;
      const int promptRow = term::layout().promptRow;
      // The callback only notes the direction; the channel change waits until readLine has
      // returned, because a playback reads the same input.
      auto line = term::readLine(in_, w_, promptRow, 20, 50, [&](int dir) {
        button = dir;
        return true;
      });
      // The time limit is tested before the idle limit, so a caller for whom both have run out is
      // told about the time. When neither has expired the input itself has ended, and the loop
      // returns without the closing line.
      if (!line) {
        if (in_.timeExpired()) {
          vlog("time: the caller's time is up; ending the session");
          screen::setStatus(w_, "\33[93m\33[1myour time is up - thank you for watching\33[0m");
          quit();
        } else if (in_.idleExpired()) {
          vlog("idle: no key from the caller within the idle limit; ending the session");
          quit();
        }
        return;
      }
      put(w_, cursorPos(promptRow, 20) + "\033[K");
      // A button wins over text: whatever came back in the line with it is not dispatched.
      if (button != 0) {
        channel(button);
        continue;
      }
      std::string cmd(trimSpace(*line));
      if (cmd.empty()) continue;
      if (!dispatch(cmd)) return;
    }
  }

 private:
  // False when the caller quits.
  bool dispatch(const std::string& cmd) {
    if (is(cmd, {"q", "quit"})) {
      quit();
      return false;
    }
    if (is(cmd, {"a", "add"})) {
      if (!mayEdit("add")) return true;
      std::string err = library::addLibraryEntry(w_, in_);
      if (!err.empty()) screen::showFatal(w_, in_, s_.user, err);
      else screen::drawTV(w_, s_.user);
      return true;
    }
    if (is(cmd, {"e", "edit"})) {
      if (!mayEdit("edit")) return true;
      auto loaded = libraryOrNotice();
      if (!loaded) return true;
      auto& entries = *loaded;
      int pos = screen::showLibrary(w_, in_, entries);
      if (pos >= 0) {
        in_.dropBuffered();
        library::editLibraryEntry(w_, in_, entries, static_cast<std::size_t>(pos));
      }
      screen::drawTV(w_, s_.user);
      return true;
    }
    // Placed below quit, add and edit, so the cue sounds only for the library list, links and
    // searches; quit plays its own.
    screen::playCue(w_, screen::kInputCue);
    if (is(cmd, {"l", "lib", "library"})) {
      auto loaded = libraryOrNotice();
      if (!loaded) return true;
      auto& entries = *loaded;
      int pos = screen::showLibrary(w_, in_, entries);
      if (pos < 0) {
        screen::drawTV(w_, s_.user);
        return true;
      }
      // Remembered so that a channel key during this playback steps from the picked entry: after
      // picking 3, down goes to 4.
      lastLibIndex_ = pos;
      in_.dropBuffered();
      if (auto r = entryRequest(entries[static_cast<std::size_t>(pos)])) play(*r);
      return true;
    }
    if (source::isURLLike(cmd)) {
      // The check sees the text as the caller typed it; expansion comes only after it passes. The
      // empty title makes playLink look up title and length.
      if (auto refused = source::refusePastedLink(cmd)) screen::showFatal(w_, in_, s_.user, *refused);
      else play({source::expandVideoID(cmd), "", 0});
      return true;
    }
    search(cmd);
    return true;
  }

  void channel(int button) {
    if (auto r = channelRequest(button, false)) play(*r);
  }

  // The library's entries, or a notice when its file cannot be read or does
  // not parse: a damaged file is not "empty" (the log has the reason and the
  // path; the caller gets neither).
  std::optional<std::vector<library::StreamEntry>> libraryOrNotice() {
    library::LibraryLoad load = library::loadLibraryChecked();
    if (load.state == library::LibraryState::ok) return std::move(load.entries);
    vlog("prompt: the library is %s; telling the caller",
         load.state == library::LibraryState::damaged ? "damaged" : "unreadable");
    screen::showFatal(w_, in_, s_.user, "the stream library cannot be read just now - the sysop's log says why");
    return std::nullopt;
  }

  // The library entry a channel button or key chooses, with the cue. None
  // when the library is empty (the status line says so; playing: a channel
  // key ended a playback whose picture is still up, and the idle TV replaces
  // it) or the entry is refused.
  std::optional<PlayRequest> channelRequest(int button, bool playing) {
    auto loaded = libraryOrNotice();
    if (!loaded) return std::nullopt;
    auto& entries = *loaded;
    if (entries.empty()) {
      screen::setStatus(w_, "\33[90mlibrary is empty - [A]dd a stream first\33[0m");
      // Holds the message for 1.2 seconds, since the caller line drawn next takes its place.
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      screen::drawUserInfo(w_, s_.user);
      if (playing) screen::drawTV(w_, s_.user);
      return std::nullopt;
    }
    // The library is loaded afresh for each step, so the size may differ from last time. The
    // position is stored before the entry is checked: if entry 3 is refused, the next down moves
    // on to 4 instead of meeting 3 again.
    lastLibIndex_ = channelStep(lastLibIndex_, button, static_cast<int>(entries.size()));
    in_.dropBuffered();
    screen::playCue(w_, screen::kInputCue);
    return entryRequest(entries[static_cast<std::size_t>(lastLibIndex_)]);
  }

  std::optional<PlayRequest> entryRequest(const library::StreamEntry& e) {
    std::string url = source::expandVideoID(e.URL);
    // A hand-edited library may hold anything; yt-dlp would read this as an option.
    if (!library::urlSafeForYtdlp(url)) {
      vlog("library: refusing to play %s", quote(url).c_str());
      screen::showFatal(w_, in_, s_.user, library::refusedURLText);
      return std::nullopt;
    }
    // The length is 0 for unknown. With a title present, playLink starts at once and asks for the
    // length meanwhile.
    return PlayRequest{url, e.Title, 0};
  }

  // Plays r; a channel key during a playback goes straight on to the
  // neighbouring library entry.
  void play(PlayRequest r) {
    // A loop rather than a recursive call, so a caller who keeps changing channels does not deepen
    // the stack.
    for (;;) {
      const term::PlaybackEnd end = play_(r);
      if (end != term::PlaybackEnd::channelUp && end != term::PlaybackEnd::channelDown) return;
      auto next = channelRequest(end == term::PlaybackEnd::channelUp ? term::kChannelUp : term::kChannelDown, true);
      if (!next) return;
      r = std::move(*next);
    }
  }

  void search(const std::string& query) {
    // Filled in by the lambda, so it is read only once the hang-up and cancel cases have been
    // dealt with.
    Result<std::vector<source::SearchResult>> found;
    const auto end = screen::spinWhile(w_, in_, term::layout().statusRow, 20, "searching YouTube...",
                                       [&](const term::StopToken& stop) { found = source::searchYouTube(query, stop); });
    // After a hang-up the next read at the prompt ends the loop.
    if (end == screen::SpinEnd::hungUp) return;
    if (end == screen::SpinEnd::cancelled) {
      screen::drawUserInfo(w_, s_.user);
      return;
    }
    if (!found) {
      screen::showFatal(w_, in_, s_.user, found.error().message);
      return;
    }
    if (found->empty()) {
      screen::showFatal(w_, in_, s_.user, "no results for: " + query);
      return;
    }
    int pos = screen::showSearchResults(w_, in_, *found);
    if (pos < 0) {
      screen::drawTV(w_, s_.user);
      return;
    }
    in_.dropBuffered();
    screen::playCue(w_, screen::kInputCue);
    const source::SearchResult& hit = (*found)[static_cast<std::size_t>(pos)];
    // A duration of zero or less is passed on as 0, meaning unknown.
    play({source::watchURL(hit.id), hit.title, hit.duration > 0 ? static_cast<int>(hit.duration) : 0});
  }

  // A level equal to the required one is enough. On refusal the notice has already been shown
  // here, so callers simply go back to the prompt.
  bool mayEdit(const char* what) {
    int need = library::libraryEditSecLevel();
    if (s_.user.secLevel >= need) return true;
    vlog("library: %s denied - secLevel=%d, need %d (VIDLARK_LIBRARY_EDIT_SECLEVEL)", what, s_.user.secLevel, need);
    screen::showFatal(w_, in_, s_.user, strf("you don't have permission to %s library entries", what));
    return false;
  }

  // Only plays the cue and draws the closing line; the session ends because the callers leave the
  // loop afterwards.
  void quit() {
    screen::playCue(w_, screen::kQuitCue);
    const int row = term::layout().promptRow;
    put(w_, cursorPos(row, 1) + "\033[K" + cursorPos(row, 2) + "\033[90m" + std::string(screen::kCabinetCredit) +
                "\033[0m");
  }

  // The whole command must match, ignoring case: "Q" quits, while "quit smoking" goes on to the
  // search.
  static bool is(const std::string& cmd, std::initializer_list<const char*> words) {
    for (const char* word : words)
      if (equalsIgnoreCase(cmd, word)) return true;
    return false;
  }

  Session& s_;
  Writer& w_;
  term::ConnInput& in_;
  const PlayFn& play_;
  int lastLibIndex_ = -1;
};

}  // namespace

void runPromptLoop(Session& s, const PlayFn& play) { PromptLoop(s, play).run(); }

}  // namespace vidlark::app
