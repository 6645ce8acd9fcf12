// Waiting for a key past the tails of escape sequences the caller's terminal
// sends (cursor keys, editing keys, mouse reports), for loops that take any
// key. Built on the key decoder of term/keys.h.
#pragma once

#include "term/conn_input.h"
#include "term/stop_signal.h"

namespace vidlark::term {

/// Called right after an ESC was read. Waits for the next byte; when it is "["
/// swallows the whole control sequence (up to its final byte, at most
/// KeyDecoder::kMaxBody bytes after the "[", or a read failure) and returns
/// true. Otherwise returns false and leaves that byte unread (false also when
/// the wait fails).
bool drainTrailingCSI(ConnInput& in, const StopToken& stop = {});

/// Waits for one key (term/keys.h): reads until a read fails or a key that is
/// not a control sequence arrives; the byte after a lone ESC stays unread.
/// Cursor keys, mouse reports and other sequences do not count.
void waitForKey(ConnInput& in);

}  // namespace vidlark::term
