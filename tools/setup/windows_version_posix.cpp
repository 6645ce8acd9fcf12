#include "windows_version.h"

namespace vidlark::setup {

bool detectWin7() { return false; }

}  // namespace vidlark::setup
