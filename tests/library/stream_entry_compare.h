// Comparing and printing library entries in test expectations.
#pragma once

#include <ostream>

#include "base/text.h"
#include "library/stream_entry.h"

namespace vidlark::library {

inline bool operator==(const StreamEntry& a, const StreamEntry& b) { return a.Title == b.Title && a.URL == b.URL; }
inline void PrintTo(const StreamEntry& e, std::ostream* os) { *os << "{" << quote(e.Title) << ", " << quote(e.URL) << "}"; }

}  // namespace vidlark::library
