// The filters every title from outside passes before it reaches the screen;
// they live in base/ so that the dropfile's names share them.
#pragma once

#include "base/ascii.h"

namespace vidlark::source {

using vidlark::asciiOnly;
using vidlark::titleText;

}  // namespace vidlark::source
