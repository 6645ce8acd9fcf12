#include "windows_version.h"

namespace vidlark::setup {

bool isWin7OrOlder(unsigned major, unsigned minor) { return major < 6 || (major == 6 && minor < 2); }

}  // namespace vidlark::setup
