// The library file streams.json: one JSON array of {"title", "url"} objects
// shared by every node. Each load returns a fresh list; nothing is cached.
// There is no locking between nodes: the last save wins.
#pragma once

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

/// The document as the door writes it: keys title then url, two-space
/// indentation, "<" ">" "&" U+2028 U+2029 as \u escapes, each byte of invalid
/// UTF-8 as \ufffd, no final newline; "[]" for no entries.
std::string encodeLibrary(const std::vector<StreamEntry>& entries);

/// Reads any JSON document of that shape: keys matched without regard to
/// case (the last match wins), other keys ignored, a missing key leaves the
/// field empty, null reads as no entries. Anything else fails as a whole.
/// Invalid UTF-8 reads as U+FFFD.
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

/// Loads libraryPath(). A missing file in an existing directory is an empty
/// library without a log line; every other read failure and every parse
/// failure is logged and gives no entries at all.
LibraryLoad loadLibraryChecked();

/// loadLibraryChecked()'s entries: never an error.
std::vector<StreamEntry> loadLibrary();

/// Replaces libraryPath() with the encoded list: written to a temporary file
/// beside it (beside the target when it is a symbolic link), which is then
/// renamed over it, keeping the old file's permissions (new files 0644).
/// On failure the old file is untouched and the error is the system's.
/// Refused without touching anything when the target exists but is not a
/// regular file (a directory, a FIFO, a device), or when the document would
/// exceed kMaxLibraryBytes and so could not be read back. Logs nothing.
Status saveLibrary(const std::vector<StreamEntry>& entries);

}  // namespace vidlark::library
