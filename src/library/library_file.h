// The library file streams.json: one JSON array of {"title", "url"} objects
// shared by every node. Each load returns a fresh list; nothing is cached.
// Every change goes through one lock between processes (the file's name with
// ".lock" added, beside the file a symbolic link at the library path leads
// to): under it the file is read as it is at that moment, the change applied
// and the file replaced, so no node's change overwrites another's. Readers
// take no lock; the replacement is one rename, so they see the old file or
// the new one.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "library/stream_entry.h"

namespace vidlark::library {

/// Largest library file read or written. An entry takes a few hundred bytes,
/// so this holds over ten thousand, far more than the ten-row pick list makes
/// usable; the bound keeps a wrong path (a device, a huge file) from filling
/// memory.
inline constexpr std::size_t kMaxLibraryBytes = std::size_t{4} << 20;

/// Deepest nesting of arrays and objects a library file may have; the array
/// of entries and each entry take two levels.
inline constexpr std::size_t kMaxLibraryNesting = 512;

/// How long a change waits for another node's change to finish. Holding the
/// lock takes milliseconds; a wait this long means a holder that is stuck.
inline constexpr std::chrono::milliseconds kLibraryLockWait{5000};

/// The document as the door writes it: keys title then url, then the entry's
/// other keys in their order (values in compact form), two-space indentation,
/// "<" ">" "&" U+2028 U+2029 as \u escapes, each byte of invalid UTF-8 as
/// \ufffd, no final newline; "[]" for no entries. An Extra whose value is not
/// JSON text, or whose key reads as title or url, is left out.
std::string encodeLibrary(const std::vector<StreamEntry>& entries);

/// Reads any JSON document of that shape: keys matched to title and url
/// without regard to case (the last match wins, the others are dropped),
/// other keys kept in Extra, a missing key leaves the field empty, null reads
/// as no entries. Anything else fails as a whole, and so does a document
/// nested deeper than kMaxLibraryNesting. Invalid UTF-8 reads as U+FFFD.
Result<std::vector<StreamEntry>> parseLibrary(std::string_view text);

enum class LibraryState {
  ok,          ///< read and parsed, or no file (an empty library)
  unreadable,  ///< the file exists but reading it failed (also: not a regular file, above kMaxLibraryBytes)
  damaged,     ///< the file was read but does not parse
};

struct LibraryLoad {
  std::vector<StreamEntry> entries;  ///< empty unless state is ok
  LibraryState state = LibraryState::ok;
  std::string error;                 ///< why, when state is not ok
};

/// Loads libraryPath(). A missing file in an existing directory (also at the
/// end of a symbolic link) is an empty library without a log line; every other
/// read failure and every parse failure is logged and gives no entries at all.
LibraryLoad loadLibraryChecked();

/// loadLibraryChecked()'s entries: never an error.
std::vector<StreamEntry> loadLibrary();

/// Replaces libraryPath() with the encoded list under the library's lock:
/// written to a temporary file beside the file a symbolic link at the path
/// leads to (which it creates when the link's target is missing, leaving the
/// link in place), then renamed over it, keeping the old file's permissions
/// (new files 0644). On failure the old file is untouched and the error,
/// which names paths and so is for the log, is the system's or the lock's.
/// Refused without touching anything when the target exists but is not a
/// regular file (a directory, a FIFO, a device, a link that loops), or when
/// the document would exceed kMaxLibraryBytes and so could not be read back.
/// Logs only the creation of a missing link target. Overwrites whatever other
/// nodes saved since entries were loaded: changes go through saveEdit.
Status saveLibrary(const std::vector<StreamEntry>& entries);

/// One change a caller asked for, to be applied to the library as it is when
/// it is saved.
struct LibraryEdit {
  enum class Kind { add, remove, replace };
  Kind kind = Kind::add;
  StreamEntry chosen{};  ///< remove, replace: the entry as the caller saw it
  std::size_t pos = 0;   ///< remove, replace: its place in the list the caller saw
  StreamEntry with{};    ///< add: the new entry; replace: the new title and URL (the entry keeps its other keys)
};

/// Where the entry a caller chose is in entries now: the entry equal to chosen
/// (title, URL and every other key) nearest to pos, the earlier of two as near.
/// None when no entry is equal: another node removed or changed it.
std::optional<std::size_t> findChosen(const std::vector<StreamEntry>& entries, const StreamEntry& chosen,
                                      std::size_t pos);

/// Applies edit to entries (the library as it is now): an add appends; a
/// remove or replace acts on findChosen's entry. False, entries unchanged,
/// when that entry is not there.
bool applyEdit(std::vector<StreamEntry>& entries, const LibraryEdit& edit);

enum class EditResult {
  saved,       ///< applied and the file replaced
  gone,        ///< the chosen entry is no longer in the file as the caller saw it; nothing written
  busy,        ///< the lock was not had within the wait; nothing written
  unreadable,  ///< the file exists and cannot be read; nothing written
  damaged,     ///< the file does not parse; nothing written
  failed,      ///< the lock file or the new file could not be made, or the rename failed; the file is unchanged
};

struct EditOutcome {
  EditResult result = EditResult::failed;
  std::string error;                 ///< why, when not saved; names paths, so for the log only
  std::vector<StreamEntry> entries;  ///< saved: the library as written
};

/// Takes the library's lock (waiting at most wait), reads the file, applies
/// edit and replaces the file as saveLibrary does. Logs what loading logs and
/// the creation of a missing link target; the caller logs the outcome.
EditOutcome saveEdit(const LibraryEdit& edit, std::chrono::milliseconds wait = kLibraryLockWait);

}  // namespace vidlark::library
