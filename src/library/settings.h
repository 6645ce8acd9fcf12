// Where the library lives and who may change it; read from the environment
// at every use.
#pragma once

#include <string>

namespace vidlark::library {

/// VIDLARK_LIBRARY_PATH when set and not empty, else "streams.json" beside the
/// door's program file (relative to the working directory when that is unknown).
std::string libraryPath();

/// VIDLARK_LIBRARY_EDIT_SECLEVEL when it is a signed decimal integer, else 90.
/// Callers at this level or above may add and edit.
int libraryEditSecLevel();

}  // namespace vidlark::library
