// The two dialogues with which a privileged caller changes the library, on
// the prompt row and the status line. The caller checks the security level
// and redraws the TV afterwards; the status line is left showing the last
// message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "library/stream_entry.h"
#include "term/conn_input.h"

namespace vidlark::library {

/// Asks for a link or video ID, looks its title up and appends the entry to
/// the library file. Returns "" when the entry was saved or the caller
/// cancelled, otherwise the text to show as an error notice: the lookup's or
/// the save's error, the refusal of a link beginning with "-", or the refusal
/// to save over a library file that exists but cannot be read or parsed.
std::string addLibraryEntry(Writer& w, term::ConnInput& in);

/// Offers delete, rename or a new URL for entries[pos], changes entries in
/// place and saves the whole list. Failures are logged and flashed on the
/// status line. A pos outside entries does nothing.
void editLibraryEntry(Writer& w, term::ConnInput& in, std::vector<StreamEntry>& entries, std::size_t pos);

/// text itself when at most 40 bytes, else its first 39 bytes and "\257".
std::string shortenForStatus(std::string_view text);

}  // namespace vidlark::library
