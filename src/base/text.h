// Small text helpers: printf-style formatting, the quoting the log uses for
// bytes from outside, trimming and case folding (ASCII only).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vidlark {

/// printf-style formatting into a std::string.
std::string strf(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));

/// Double-quoted, with \a \b \f \n \r \t \v \\ \" escapes and \xNN for other
/// control bytes, DEL and every byte from 0x80 up.
std::string quote(std::string_view s);

/// One byte in single quotes, escaped as quote() would.
std::string quoteChar(std::uint8_t c);

/// Text from outside (a tool's error, a URL) as the caller's screen may show
/// it: printable ASCII only. Escape sequences and control strings (CSI, OSC,
/// DCS, SOS, PM, APC, in their ESC and C1 forms) are dropped whole; any other
/// control (C0, DEL, C1 raw or as UTF-8) is dropped alone; each run of white
/// space, line breaks included, becomes one blank; any other non-ASCII
/// character, and each byte of malformed UTF-8 from 0xA0 up, becomes '?'.
/// Leading and trailing blanks are trimmed.
std::string printableText(std::string_view s);

/// s with every control byte escaped, for one log line: \n \r \t, and \xNN
/// for the other C0 controls, DEL, C1 controls (raw or as UTF-8) and bytes
/// that are not well-formed UTF-8. Printable ASCII and well-formed UTF-8 from
/// U+00A0 up are kept; backslashes are left alone (quote() makes a field
/// unambiguous). The result never holds a line break or an ESC.
std::string escapeControls(std::string_view s);

/// Without leading and trailing ASCII white space (blank, \t \n \v \f \r).
std::string_view trimSpace(std::string_view s);

std::string toLower(std::string_view s);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
bool contains(std::string_view s, std::string_view needle);

/// Signed decimal with an optional leading sign, nothing else allowed.
/// nullopt when the text does not parse or leaves the 64-bit range.
std::optional<std::int64_t> parseInt(std::string_view s);

/// Splits at every occurrence of sep; an empty input gives one empty piece.
std::vector<std::string_view> split(std::string_view s, char sep);

/// The cursor-position sequence "\33[%d;%dH" (row first, both from 1).
std::string cursorPos(int row, int col);

}  // namespace vidlark
