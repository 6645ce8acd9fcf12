// The filter every title from outside passes before it reaches the CP437
// screen; it lives in base/ so that the dropfile's names share it.
#pragma once

#include "base/ascii.h"

namespace vidlark::source {

using vidlark::asciiOnly;

}  // namespace vidlark::source
