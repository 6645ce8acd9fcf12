// Mouse reporting: button press/release reports with SGR coordinates, and the
// two channel-button zones of the TV that a left click can hit.
#pragma once

#include <optional>
#include <string_view>

#include "base/io.h"

namespace vidlark::term {

/// Button reports (1000) in SGR form (1006).
inline constexpr std::string_view kMouseOn = "\033[?1000h\033[?1006h";
inline constexpr std::string_view kMouseOff = "\033[?1006l\033[?1000l";

void enableMouseReporting(Writer& w);
void disableMouseReporting(Writer& w);

/// One decoded SGR mouse report; column and row count from 1.
struct MouseReport {
  int button = 0;
  int column = 0;
  int row = 0;
  bool pressed = false;  ///< final "M"; false for "m" (released)
  bool operator==(const MouseReport&) const = default;
};

/// Decodes a control-sequence body of the exact form "<b;c;rM" or "<b;c;rm"
/// (decimal numbers). nullopt for anything else, and for a number too large
/// for an int.
std::optional<MouseReport> parseSGRMouse(std::string_view body);

/// Channel direction of a left-button press: 1 (up) in the zone rows 7-8,
/// columns 64-71; 2 (down) in rows 9-10, columns 64-71; 0 otherwise, and for
/// releases and other buttons.
int channelButtonAt(const MouseReport& m);

}  // namespace vidlark::term
