// The two dialogues with which a privileged caller changes the library, on
// the prompt row and the status line. The caller checks the security level
// and redraws the TV afterwards; the status line is left showing the last
// message. Each change is applied to the file as it is when it is saved
// (saveEdit), so other nodes' changes made meanwhile are kept.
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
/// cancelled, otherwise the text to show as an error notice: the lookup's
/// error, the refusal of a link beginning with "-", or why nothing was saved
/// (the file cannot be read or parsed, the library is busy, the file could not
/// be written). A save that fails is logged with its error; the notice never
/// holds the error's text, which names the sysop's paths.
std::string addLibraryEntry(Writer& w, term::ConnInput& in);

/// Offers delete, rename or a new URL for entries[pos], the entry the caller
/// picked from entries (the library as loaded before the pick). The change is
/// applied to that entry in the file as it is now, found by its content near
/// pos; when another node changed or removed it meanwhile nothing is saved and
/// the caller is told so. After a save entries is the library as written.
/// Failures are logged and flashed on the status line without paths. A pos
/// outside entries does nothing.
void editLibraryEntry(Writer& w, term::ConnInput& in, std::vector<StreamEntry>& entries, std::size_t pos);

/// text itself when at most 40 bytes, else its first 39 bytes and "\257".
std::string shortenForStatus(std::string_view text);

}  // namespace vidlark::library
