// UTF-8 and UTF-16 conversion and system error texts for the installer's
// Windows files. Only *_windows.cpp files include this header.
#pragma once

#include <string>
#include <string_view>

#include "platform/windows/wide.h"

namespace vidlark::setup::win {

/// UTF-16 of a UTF-8 text and back: the door's own conversions.
using platform::win::narrow;
using platform::win::widen;
/// The system's message for an error code, trimmed, taken from module (by
/// name, e.g. L"winhttp.dll") when given; "error <code>" when there is none.
std::string systemMessage(unsigned long code, const wchar_t* module = nullptr);

}  // namespace vidlark::setup::win
