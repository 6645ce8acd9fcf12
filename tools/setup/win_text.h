// UTF-8 and UTF-16 conversion and system error texts for the installer's
// Windows files. Only *_windows.cpp files include this header.
#pragma once

#include <string>
#include <string_view>

namespace vidlark::setup::win {

/// UTF-16 of a UTF-8 text; invalid bytes become U+FFFD.
std::wstring widen(std::string_view s);
/// UTF-8 of a UTF-16 text.
std::string narrow(std::wstring_view s);
/// The system's message for an error code, trimmed, taken from module (by
/// name, e.g. L"winhttp.dll") when given; "error <code>" when there is none.
std::string systemMessage(unsigned long code, const wchar_t* module = nullptr);

}  // namespace vidlark::setup::win
