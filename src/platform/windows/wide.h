// UTF-8 <-> UTF-16 for the wide Windows API, and the system's text for an
// error code. The door keeps all text as UTF-8 internally.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/handle.h"

namespace vidlark::platform::win {

/// UTF-16 form of UTF-8 text; invalid sequences become U+FFFD.
std::wstring widen(std::string_view s);
/// UTF-8 form of UTF-16 text; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view s);
/// The system's message for a Win32 error code, without the trailing line break.
std::string errorText(DWORD code);
/// errorText(GetLastError()).
std::string lastErrorText();

inline HANDLE asHandle(NativeHandle h) { return reinterpret_cast<HANDLE>(h); }
inline NativeHandle asNative(HANDLE h) { return reinterpret_cast<NativeHandle>(h); }

}  // namespace vidlark::platform::win
