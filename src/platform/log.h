// The door's diagnostic log: one process-wide logger whose lines read
// "2026/12/15 06:04:28.123456 message". All door processes on a machine append
// to the same file, each line in one write.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vidlark::log {

/// Opens path for appending (created rw-r--r--, symbolic links refused).
/// Returns false when it cannot be opened; entries are then thrown away.
bool open(const std::string& path);
/// Closes the file; later entries are thrown away.
void close();
bool isOpen();

/// printf-style entry; the newline is added.
void vlog(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
void line(std::string_view message);

/// Test seam: also hands every message (without the time stamp) to sink.
/// An empty function removes it.
void setSink(std::function<void(std::string_view)> sink);

/// The time stamp prefix for a moment given as microseconds since the epoch,
/// in local time: "YYYY/MM/DD HH:MM:SS.uuuuuu ".
std::string stamp(long long microsSinceEpoch);

}  // namespace vidlark::log

namespace vidlark {
using log::vlog;
}
