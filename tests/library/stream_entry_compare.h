// Printing library entries in test expectations.
#pragma once

#include <ostream>

#include "base/text.h"
#include "library/stream_entry.h"

namespace vidlark::library {

inline void PrintTo(const StreamEntry& e, std::ostream* os) {
  *os << "{" << quote(e.Title) << ", " << quote(e.URL);
  for (const auto& [k, v] : e.Extra) *os << ", " << quote(k) << ": " << v;
  *os << "}";
}

}  // namespace vidlark::library
