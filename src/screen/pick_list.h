// The two pick lists drawn in the screen window: the channel guide (search
// hits) and the stream library. One key picks an item: 1-9, and 0 for the
// tenth; Q, Ctrl-C or a lone ESC backs out.
#pragma once

#include <vector>

#include "base/io.h"
#include "library/stream_entry.h"
#include "source/search_result.h"
#include "term/conn_input.h"

namespace vidlark::screen {

/// Shows the first 10 hits. Returns the index of the chosen hit, or -1 when
/// the caller backed out or input failed. The screen is left for the caller
/// to redraw.
int showSearchResults(Writer& w, term::ConnInput& in, const std::vector<source::SearchResult>& results);

/// Shows the first 10 saved streams, or the empty-library screen when there
/// are none (then any key returns -1). Returns an index or -1 as above.
int showLibrary(Writer& w, term::ConnInput& in, const std::vector<library::StreamEntry>& entries);

}  // namespace vidlark::screen
