// The door's diagnostic log: one process-wide logger whose lines read
// "2026/12/15 06:04:28.123456 message". All door processes on a machine append
// to the same file, each line in one write. Every message is written with its
// control bytes escaped, so one call is one line and the file never holds a
// terminal control. The file is bounded: a line that would take it past
// rotateBytes() first moves it to "<path>.1" (replacing the one before), and
// each process's key-loop lines stop after kKeyLineLimit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vidlark::log {

/// The default size at which the log is moved aside.
inline constexpr std::int64_t kRotateBytes = 4 << 20;
/// Key-loop lines (vlogKey) written per opening of the log; later ones are
/// only counted, and the count is logged when the log is closed.
inline constexpr int kKeyLineLimit = 5000;
/// Longest message written, in bytes before escaping; the rest is cut and
/// its size noted.
inline constexpr std::size_t kMaxMessage = 16384;

/// Opens path for appending (created rw-r--r--, symbolic links refused), and
/// "<path>.lock", with which door processes agree on who rotates. Returns
/// false when the log cannot be opened; entries are then thrown away.
bool open(const std::string& path);
/// Logs how many key-loop lines were left out, if any, and closes the file;
/// later entries are thrown away.
void close();
bool isOpen();

/// printf-style entry; the newline is added.
void vlog(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
void line(std::string_view message);

/// A line a key loop writes for one byte or key the caller sent: like vlog
/// while the session's kKeyLineLimit lasts, then only counted. The line that
/// reaches the limit is followed by one saying so.
void vlogKey(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));

/// Test seams: the rotation size (kRotateBytes unless set; 0 or less restores
/// it), and a function that also gets every message written (escaped, without
/// the time stamp). An empty function removes it.
void setRotateBytes(std::int64_t bytes);
std::int64_t rotateBytes();
void setSink(std::function<void(std::string_view)> sink);

/// The time stamp prefix for a moment given as microseconds since the epoch,
/// in local time: "YYYY/MM/DD HH:MM:SS.uuuuuu ".
std::string stamp(long long microsSinceEpoch);

}  // namespace vidlark::log

namespace vidlark {
using log::vlog;
using log::vlogKey;
}
