#include "library/editor.h"

#include "base/text.h"
#include "library/library_file.h"
#include "library/settings.h"
#include "library/stream_url.h"
#include "platform/log.h"
#include "screen/status.h"
#include "screen/title_text.h"
#include "source/ascii.h"
#include "source/title_lookup.h"
#include "source/watch_url.h"
#include "term/line_editor.h"

namespace vidlark::library {
namespace {

// A title in at most 40 columns, in the terminal's encoding.
std::string titleForStatus(std::string_view title) {
  return screen::titleForScreen(source::titleText(title), 40).bytes;
}

// The answer as a URL for yt-dlp, or an error when yt-dlp would read it as
// one of its options.
Result<std::string> answerToURL(std::string_view answer) {
  // The check is made on the expanded form because that is what gets stored. Testing the raw
  // answer would also refuse a bare video ID that begins with "-".
  std::string url = source::expandVideoID(answer);
  if (!urlSafeForYtdlp(url)) {
    vlog("library: refused URL %s (it begins with \"-\")", quote(url).c_str());
    return fail(std::string(refusedURLText));
  }
  return url;
}

// Why an edit was not saved, as the caller is told it. It never holds the
// error itself, which names the sysop's paths; the log has that.
std::string_view reasonText(EditResult r) {
  switch (r) {
    case EditResult::gone: return "another caller changed or removed this entry";
    case EditResult::busy: return "the library is busy";
    case EditResult::unreadable: return "the library file cannot be read";
    case EditResult::damaged: return "the library file is damaged";
    case EditResult::saved:
    case EditResult::failed: break;
  }
  return "the library file could not be written";
}

// what names the edit in the log.
void saveEdited(Writer& w, std::vector<StreamEntry>& entries, const LibraryEdit& edit, const char* what,
                std::string_view done) {
  EditOutcome out = saveEdit(edit);
  if (out.result == EditResult::saved) {
    entries = std::move(out.entries);
    screen::flashStatus(w, done);
    return;
  }
  if (out.result == EditResult::failed) {
    vlog("library: save failed: %s", out.error.c_str());
  } else {
    vlog("library: %s of %s (%s) not saved - %s", what, quote(edit.chosen.Title).c_str(),
         quote(edit.chosen.URL).c_str(), out.error.c_str());
  }
  screen::flashStatus(w, std::string(out.result == EditResult::gone ? "\33[91mnot saved: " : "\33[91merror saving: ") +
                             std::string(reasonText(out.result)) + "\33[0m");
}

}  // namespace

std::string shortenForStatus(std::string_view text) {
  if (text.size() <= 40) return std::string(text);
  // 39 bytes plus the mark make 40, so a 41-byte text comes back as 40 bytes. The count is in
  // bytes, not characters.
  std::string s(text.substr(0, 39));
  s += '\257';
  return s;
}

std::string addLibraryEntry(Writer& w, term::ConnInput& in) {
  std::string answer = term::promptLine(w, in, "ADD: paste URL or video ID");
  if (answer.empty()) return "";
  auto url = answerToURL(answer);
  if (!url) return url.error().message;
  auto title = source::resolveTitle(w, *url);
  if (!title) return title.error().message;

  // Saving over a file that reads as empty only because it is damaged would
  // replace the sysop's entries with this one: saveEdit refuses that.
  LibraryEdit edit{LibraryEdit::Kind::add, {}, 0, StreamEntry{*title, *url}};
  if (EditOutcome out = saveEdit(edit); out.result != EditResult::saved) {
    vlog("library: add of %s not saved - %s", quote(*url).c_str(), out.error.c_str());
    return std::string(reasonText(out.result)) + " - nothing was changed";
  }
  screen::flashStatus(w, "\33[92msaved: " + titleForStatus(*title) + "\33[0m");
  return "";
}

void editLibraryEntry(Writer& w, term::ConnInput& in, std::vector<StreamEntry>& entries, std::size_t pos) {
  if (pos >= entries.size()) return;
  screen::setStatus(w, "\33[93mediting: " + titleForStatus(entries[pos].Title) + "\33[0m");
  std::string choice = toLower(term::promptLine(w, in, "[D]elete [R]ename [U]RL, else=cancel"));

  const StreamEntry chosen = entries[pos];
  if (choice == "d" || choice == "delete") {
    saveEdited(w, entries, {LibraryEdit::Kind::remove, chosen, pos, {}}, "delete", "\33[92mdeleted\33[0m");
  } else if (choice == "r" || choice == "rename") {
    std::string title = term::promptLine(w, in, "NEW TITLE");
    if (title.empty()) return;
    saveEdited(w, entries, {LibraryEdit::Kind::replace, chosen, pos, {title, chosen.URL}}, "rename",
               "\33[92mrenamed\33[0m");
  } else if (choice == "u" || choice == "url") {
    std::string answer = term::promptLine(w, in, "NEW URL or video ID");
    if (answer.empty()) return;
    auto url = answerToURL(answer);
    auto title = url ? source::resolveTitle(w, *url) : Result<std::string>(std::unexpected(url.error()));
    if (!title) {
      screen::flashStatus(w, "\33[91merror: " + shortenForStatus(printableText(title.error().message)) + "\33[0m");
      return;
    }
    saveEdited(w, entries, {LibraryEdit::Kind::replace, chosen, pos, {*title, *url}}, "new URL",
               "\33[92mupdated\33[0m");
  }
}

}  // namespace vidlark::library
