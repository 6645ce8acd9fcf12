/*
 * Runs the add and edit dialogues on top of the line prompt, the title lookup and the library
 * file. A typed link passes through answerToURL and then resolveTitle before any list is changed,
 * so a refused link or a failed lookup leaves the library as it was. addLibraryEntry loads the
 * file itself and returns errors as text; editLibraryEntry works on the list it is given and
 * flashes its errors through the status line.
 */
#include "library/editor.h"

#include "base/text.h"
#include "library/library_file.h"
#include "library/settings.h"
#include "library/stream_url.h"
#include "platform/log.h"
#include "screen/status.h"
#include "source/ascii.h"
#include "source/title_lookup.h"
#include "source/watch_url.h"
#include "term/line_editor.h"

namespace vidlark::library {
namespace {

// asciiOnly runs first, so the length limit applies to its result and the mark added by
// shortenForStatus does not pass through it.
std::string titleForStatus(std::string_view title) { return shortenForStatus(source::asciiOnly(title)); }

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

// The dialogue changes entries before calling this, so after a failed save the list in memory has
// the edit and the file does not.
void saveEdited(Writer& w, const std::vector<StreamEntry>& entries, std::string_view done) {
  if (auto st = saveLibrary(entries); !st) {
    vlog("library: save failed: %s", st.error().message.c_str());
    screen::flashStatus(w, "\33[91merror saving: " + shortenForStatus(printableText(st.error().message)) + "\33[0m");
    return;
  }
  screen::flashStatus(w, done);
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
  // replace the sysop's entries with this one.
  auto load = loadLibraryChecked();
  if (load.state != LibraryState::ok) {
    vlog("library: add of %s not saved - %s could not be %s: %s", quote(*url).c_str(), libraryPath().c_str(),
         load.state == LibraryState::damaged ? "parsed" : "read", load.error.c_str());
    return load.state == LibraryState::damaged ? "the library file is damaged - nothing was changed"
                                               : "the library file cannot be read - nothing was changed";
  }
  // The list was loaded after the prompt and the lookup, so entries that other nodes saved during
  // that time are kept.
  load.entries.push_back(StreamEntry{*title, *url});
  if (auto st = saveLibrary(load.entries); !st) return st.error().message;
  screen::flashStatus(w, "\33[92msaved: " + titleForStatus(*title) + "\33[0m");
  return "";
}

void editLibraryEntry(Writer& w, term::ConnInput& in, std::vector<StreamEntry>& entries, std::size_t pos) {
  if (pos >= entries.size()) return;
  screen::setStatus(w, "\33[93mediting: " + titleForStatus(entries[pos].Title) + "\33[0m");
  // Lower-casing lets "D" and "Delete" match the tests below. Any other answer, an empty one
  // included, matches no branch and changes nothing.
  std::string choice = toLower(term::promptLine(w, in, "[D]elete [R]ename [U]RL, else=cancel"));

  if (choice == "d" || choice == "delete") {
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(pos));
    saveEdited(w, entries, "\33[92mdeleted\33[0m");
  } else if (choice == "r" || choice == "rename") {
    std::string title = term::promptLine(w, in, "NEW TITLE");
    if (title.empty()) return;
    entries[pos].Title = title;
    saveEdited(w, entries, "\33[92mrenamed\33[0m");
  } else if (choice == "u" || choice == "url") {
    std::string answer = term::promptLine(w, in, "NEW URL or video ID");
    if (answer.empty()) return;
    auto url = answerToURL(answer);
    // A refused URL is carried over as a failed title, so the one test below covers both errors.
    // Past that test url is known to hold a value.
    auto title = url ? source::resolveTitle(w, *url) : Result<std::string>(std::unexpected(url.error()));
    if (!title) {
      screen::flashStatus(w, "\33[91merror: " + shortenForStatus(printableText(title.error().message)) + "\33[0m");
      return;
    }
    entries[pos].URL = *url;
    entries[pos].Title = *title;
    saveEdited(w, entries, "\33[92mupdated\33[0m");
  }
}

}  // namespace vidlark::library
