// The door's diagnostic log: one process-wide logger whose lines read
// "2026/12/15 06:04:28.123456 node 3 pid 1234 message". All door processes on
// a machine append to the same file, each line in one write, so the node and
// the process tell their lines apart. Every message is written with its
// control bytes and its invisible format characters (bidi controls and the
// like) escaped, so one call is one line and the file never holds a terminal
// control or text that reorders what follows it. The file is bounded: a line
// that would take it past rotateBytes() first moves it to "<path>.1"
// (replacing the one before), and each process's key-loop lines stop after
// kKeyLineLimit. No lock another account can take holds a line up.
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
/// false when the log cannot be opened; entries are then thrown away. The
/// process id every line names is taken here.
bool open(const std::string& path);
/// The node number every later line names; 0 (the default) until the door
/// knows its node.
void setNode(int node);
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
/// the time stamp, node and pid). An empty function removes it.
void setRotateBytes(std::int64_t bytes);
std::int64_t rotateBytes();
void setSink(std::function<void(std::string_view)> sink);

/// The time stamp prefix for a moment given as microseconds since the epoch,
/// in local time: "YYYY/MM/DD HH:MM:SS.uuuuuu ".
std::string stamp(long long microsSinceEpoch);

/// message with every control byte escaped (escapeControls) and every Unicode
/// format character (category Cf: bidi marks, embeddings, overrides and
/// isolates, U+061C, zero-width characters, U+FEFF ...) and the line and
/// paragraph separators U+2028 and U+2029 escaped the same way, byte by byte
/// as \xNN. What the log writes for a message.
std::string escapeForLog(std::string_view message);

}  // namespace vidlark::log

namespace vidlark {
using log::vlog;
using log::vlogKey;
}
