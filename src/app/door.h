// The door process: start-up, the interactive session and its orderly end.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/codec.h"
#include "base/io.h"
#include "bbs/user_info.h"
#include "term/conn_input.h"
#include "term/terminal.h"

namespace vidlark::app {

/// What start-up hands to the prompt loop and to playback. Owned by the main
/// thread for the whole session.
struct Session {
  bbs::UserInfo user;
  std::shared_ptr<Reader> raw;        ///< the connection's raw input, read only through input
  std::shared_ptr<Writer> writer;     ///< the connection, possibly teed to a file
  std::unique_ptr<term::ConnInput> input;
  audio::AudioCodec audioCodec;      ///< empty: the terminal plays no sound of its own
  bool useJXL = false;
  term::TerminalInfo terminal;       ///< the probes' findings; defaults when probing was skipped
  std::mutex outputMu;                ///< held for each frame or audio command written during playback
};

/// Runs the whole door for the arguments (without the program name).
/// Returns the exit status, 0 on every orderly end.
int runDoor(const std::vector<std::string>& args);

/// The screen-restore sequence of every end: mouse reporting off when mouseOn,
/// attributes reset, cursor shown, autowrap on, cursor parked on the prompt
/// row (25, or 24 on a 24-row terminal), column 1, line break.
std::string screenRestoreText(bool mouseOn);
void restoreScreen(Writer& w);

}  // namespace vidlark::app
