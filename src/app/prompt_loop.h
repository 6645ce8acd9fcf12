// The prompt loop: reads the caller's commands until quit or end of input.
#pragma once

#include "app/door.h"

namespace vidlark::app {

/// Returns when the caller quits or the connection ends.
void runPromptLoop(Session& s);

}  // namespace vidlark::app
