// The whole screen again on request (Ctrl-L, a window change): what is on
// the caller's screen is kept as a stack of layers, each able to draw itself
// over the ones below, and one handler set by the door re-measures the
// terminal and draws them all.
//
// Limits: layers are pushed and drawn by the thread that reads the caller's
// keys outside a playback (the main thread); a playback redraws its own
// screen.
#pragma once

#include <cstdint>
#include <functional>

#include "base/io.h"

namespace vidlark::term {

using DrawFn = std::function<void(Writer&)>;

/// Puts draw on top of the screen's layers for the guard's lifetime. The
/// function must stay valid as long as the guard lives.
class ScreenLayer {
 public:
  explicit ScreenLayer(DrawFn draw);
  ~ScreenLayer();
  ScreenLayer(const ScreenLayer&) = delete;
  ScreenLayer& operator=(const ScreenLayer&) = delete;

 private:
  std::uint64_t id_;
};

/// Draws every layer, bottom first.
void drawLayers(Writer& w);

/// Set once by the door: re-measures the terminal and draws the layers.
void setRedrawHandler(std::function<void()> handler);
/// Runs the handler (nothing before one is set). Called by key loops on
/// Key::redraw, on the thread that reads the keys.
void redrawScreen();

}  // namespace vidlark::term
