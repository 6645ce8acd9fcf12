// DOOR32.SYS and DOOR.SYS readers. Missing, empty or non-numeric lines are
// never errors; only an unreadable file (a directory, a FIFO, a device, one
// above kMaxDropfileBytes) or an over-long line is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "bbs/user_info.h"

namespace vidlark::bbs {

/// Longest line, line end included, that a dropfile may hold.
inline constexpr std::size_t kMaxDropfileLine = 65536;
/// Largest dropfile read. A real one holds a few hundred bytes; this leaves
/// room for a handful of lines at the line limit and keeps a wrong path (a
/// device, a huge file) from filling memory.
inline constexpr std::size_t kMaxDropfileBytes = std::size_t{1} << 20;

/// The file's lines without their trailing CR and LF bytes.
Result<std::vector<std::string>> readDropfileLines(const std::string& path);
/// The same over text already in memory.
Result<std::vector<std::string>> splitDropfileLines(std::string_view content);

/// A signed decimal number clamped to the 32-bit range; 0 when the text is
/// not a number (an empty line, a blank after the digits).
std::int32_t parseDropfileNumber(std::string_view s);

/// The caller record from a DOOR32.SYS's or a DOOR.SYS's lines; missing
/// lines read as empty.
UserInfo parseDoor32(std::vector<std::string> lines);
UserInfo parseDoorSys(std::vector<std::string> lines);

enum class DropfileKind { door32, doorSys, unknown };
/// Which dropfile the lines are: a first line "COMn:" or 20 lines or more
/// (up to the last non-blank one) make a DOOR.SYS, a first line of 0, 1 or 2
/// (DOOR32.SYS's comm type) a DOOR32.SYS.
DropfileKind kindByContent(const std::vector<std::string>& lines);

/// The texts (BBS id, real name, handle) pass asciiOnly: the screen shows the
/// handle, and a BBS writes whatever its caller chose. The log line names
/// the handle as read.
Result<UserInfo> loadDoor32(const std::string& path);
/// The name line passes asciiOnly, as in loadDoor32.
Result<UserInfo> loadDoor(const std::string& path);
/// Chooses the parser by the file name: "door32" in it means DOOR32.SYS,
/// else "door.sys" means DOOR.SYS; any other name by kindByContent, and
/// DOOR32.SYS when the content does not tell (logged).
Result<UserInfo> loadDropfile(const std::string& path);

}  // namespace vidlark::bbs
