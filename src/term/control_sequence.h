// The tails of escape sequences the caller's terminal sends: cursor keys,
// editing keys and mouse reports all arrive as ESC "[" ... final byte.
#pragma once

#include <string>

#include "base/error.h"
#include "term/conn_input.h"

namespace vidlark::term {

/// Longest control-sequence body collected after the "[".
inline constexpr std::size_t kMaxCSIBody = 64;

/// Reads the body of a control sequence whose ESC "[" is already consumed:
/// bytes up to and including the first in 0x40-0x7E, at most 64 bytes. A
/// failed or cancelled read ends the body early, without an error.
std::string collectCSIBody(ConnInput& in, const StopToken& stop = {});

/// Called right after an ESC was read. Waits for the next byte; when it is "["
/// swallows the whole control sequence and returns true. Otherwise returns
/// false and leaves that byte unread (false also when the wait fails).
bool drainTrailingCSI(ConnInput& in, const StopToken& stop = {});

/// Waits for one key (term/keys.h): reads until a read fails or a key that is
/// not a control sequence arrives; the byte after a lone ESC stays unread.
/// Cursor keys, mouse reports and other sequences do not count.
void waitForKey(ConnInput& in);

}  // namespace vidlark::term
