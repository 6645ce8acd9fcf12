// What start-up learnt about the caller's terminal. Filled once by the probes
// on the main thread before the TV is drawn, read-only afterwards.
#pragma once

namespace vidlark::term {

enum class Charset { cp437, utf8 };

struct TerminalInfo {
  bool sixel = false;
  bool cterm = false;                ///< identified as CTerm (SyncTERM): plays ANSI music, speaks CP437
  Charset charset = Charset::cp437;  ///< how text bytes of the screen go out
  int cols = 80;                     ///< cells; 80 x 25 when the size could not be learnt
  int rows = 25;
  int cellWidth = 0;   ///< pixels; 0 when the cell size could not be learnt
  int cellHeight = 0;  ///< pixels; 0 when the cell size could not be learnt
  /// Answered the status request (CSI 5 n): its answers can pace the pictures.
  bool statusReports = false;
  /// Answered the size query (cursor to 999;999, CSI 6 n): it can be asked
  /// again during playback.
  bool sizeReports = false;
};

}  // namespace vidlark::term
