// The start-up probe: every question the door asks the caller's terminal goes
// out in one write, with the primary device-attributes query (DA1) last. A
// terminal answers in the order it was asked, so once DA1's reply is in, a
// query that has had no reply will get none. Replies are told apart from keys
// the caller types meanwhile; the keys go back to the input for the prompt.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "term/conn_input.h"
#include "term/terminal.h"

namespace vidlark::term {

/// How long a terminal that answers nothing (no DA1 reply) is waited for.
inline constexpr std::chrono::steady_clock::duration kProbeTimeout = std::chrono::seconds(2);

/// Typed bytes kept while probing; past this the probe stops reading and the
/// rest stays in the connection.
inline constexpr std::size_t kMaxTypedAhead = 4096;

/// Given all bytes gathered so far; true when the reply is complete.
using ProbeStop = std::function<bool(std::string_view gathered)>;

/// Gathers bytes from in, 256 at most per read, until stop says the reply is
/// complete, the timeout has passed, or input fails. Returns what was gathered
/// (possibly empty). Bytes that arrive after the deadline stay in `in` for the
/// next reader.
std::string probeReadTimeout(ConnInput& in, std::chrono::steady_clock::duration timeout, const ProbeStop& stop);

/// Splits what the terminal sends into well-formed replies and everything
/// else. A reply is ESC "[" then bytes 0x20-0x3F then a final byte, in one of
/// the forms the probe asks for: device attributes (DA1 "?...c", CTerm's
/// "=67;84;101;114;109;...c" and "<...c"), a cursor report ("r;cR"), a window
/// report ("4;h;wt", "6;h;wt", "8;r;ct"), a graphics answer ("?...S"), a
/// SyncTERM report ("=...n") or a device status ("0n", "3n"). Every other
/// byte, escape sequences of keys included, is typed input, kept in its order.
class ReplyScanner {
 public:
  /// Sorts bytes; an escape sequence cut off at the end waits for the next feed.
  void feed(std::string_view bytes);
  /// No more bytes will come: a sequence still unfinished counts as typed.
  void finish();
  /// Whether the DA1 reply (or CTerm's identification, its DA1 reply) is in.
  bool haveDA1() const { return haveDA1_; }
  /// The replies, in order, each a whole escape sequence.
  const std::vector<std::string>& replies() const { return replies_; }
  /// Every byte that was not part of a reply, in order.
  const std::string& typed() const { return typed_; }

 private:
  void take(std::string_view seq);
  std::string pending_;
  std::vector<std::string> replies_;
  std::string typed_;
  bool haveDA1_ = false;
};

/// VIDLARK_CHARSET: how text goes out whatever the probe finds.
enum class CharsetSetting { automatic, cp437, utf8 };

/// "auto" (or unset), "cp437" or "utf8", ASCII case ignored; anything else is
/// automatic and logged.
CharsetSetting parseCharsetSetting(const std::optional<std::string>& value);

/// What one exchange found out.
struct ProbeFindings {
  TerminalInfo terminal;
  bool jxl = false;     ///< SyncTERM answered that it shows JPEG XL
  std::string replies;  ///< every reply, in order, joined (for the audio reports)
};

/// The one write: cursor saved, the encoding test, the size, the cell-size
/// queries, extraQueries (written as given), SyncTERM's JPEG XL query, the
/// CTerm query, the device status request, DA1.
std::string probeQueries(std::string_view extraQueries);

/// xterm's largest graphic by default, in pixels each way: its sixel
/// geometry answer is the text area capped at this.
inline constexpr int kXtermGraphicCap = 1000;

/// The cell size a sixel geometry answer of width x height pixels gives for
/// a text area of cols x rows cells (0 x 0 for nonsense). A side at
/// kXtermGraphicCap is not the text area: that side is worked out from the
/// other (cells about 12 wide for 25 high), at least the cap's share; capped
/// names which side in words for the log, nullptr when neither.
struct GeometryCell {
  int width = 0;
  int height = 0;
  const char* capped = nullptr;
  int cappedSides = 0;
};
GeometryCell cellFromGeometry(int width, int height, int cols, int rows);

/// Judges the replies: sixel, CTerm, charset, size, cell size, status
/// reports, JPEG XL. Pure apart from the log line of each decision.
ProbeFindings judgeReplies(const std::vector<std::string>& replies, CharsetSetting charset);

/// Writes probeQueries(extraQueries) and gathers replies until DA1's is in,
/// timeout has passed, input fails or kMaxTypedAhead typed bytes are held.
/// Typed bytes go back to `in` in their order. Never fails: a silent terminal
/// gives findings without sixel.
ProbeFindings probeTerminal(ConnInput& in, Writer& w, std::string_view extraQueries, CharsetSetting charset,
                            std::chrono::steady_clock::duration timeout = kProbeTimeout);

/// Whether the first DA1 reply ("[?" ... "c") or the first CTerm reply
/// ("[<" ... "c") has a ";"-separated parameter that is exactly 4 once trimmed.
bool sixelParamsHave4(std::string_view text);

/// The size query: saves the cursor (both ways), moves it to 999;999 (it
/// stops at the bottom right corner), asks for its position (CSI 6 n),
/// restores it.
std::string sizeQuery();

/// A terminal's size in cells.
struct CellSize {
  int cols = 0, rows = 0;
  bool operator==(const CellSize&) const = default;
};

/// The first cursor report in bytes (ESC "[rows;colsR", each 1-999): its
/// size, and bytes without the report (the keys typed around it, in their
/// order); no size when there is none.
struct SizeAnswer {
  std::optional<CellSize> size;
  std::string rest;
};
SizeAnswer takeSizeReport(std::string_view bytes);

/// Writes sizeQuery() and reads the answer for at most wait. Bytes read that
/// are not the answer go back to the input. No size when the terminal did
/// not answer in time or input failed.
std::optional<CellSize> measureSize(ConnInput& in, Writer& w, std::chrono::steady_clock::duration wait);

/// Whether bytes hold ESC "[=67;84;101;114;109;" (CTerm identifies itself).
bool hasCTermID(std::string_view bytes);

/// Whether the first ESC "[=1;" digit "-n" in bytes has the digit 1.
bool jxlSupportsResponse(std::string_view bytes);

}  // namespace vidlark::term
