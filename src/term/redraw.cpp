/*
 * Keeps the draw functions in creation order and one replaceable handler, all behind one mutex.
 * Functions are copied out under the lock and called after it is released.
 */
#include "term/redraw.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace vidlark::term {

namespace {

std::mutex layersMu;
std::vector<std::pair<std::uint64_t, DrawFn>> layers;
std::uint64_t nextId = 1;
std::function<void()> handler;

}  // namespace

ScreenLayer::ScreenLayer(DrawFn draw) {
  std::lock_guard lk(layersMu);
  id_ = nextId++;
  layers.emplace_back(id_, std::move(draw));
}

ScreenLayer::~ScreenLayer() {
  std::lock_guard lk(layersMu);
  // Matching by id, not by position, lets guards end in any order.
  std::erase_if(layers, [&](const auto& l) { return l.first == id_; });
}

void drawLayers(Writer& w) {
  // Calling under the lock would deadlock a function that creates a ScreenLayer.
  std::vector<DrawFn> copy;
  {
    std::lock_guard lk(layersMu);
    for (const auto& l : layers) copy.push_back(l.second);
  }
  for (const auto& d : copy) d(w);
}

void setRedrawHandler(std::function<void()> h) {
  std::lock_guard lk(layersMu);
  handler = std::move(h);
}

void redrawScreen() {
  std::function<void()> h;
  {
    std::lock_guard lk(layersMu);
    h = handler;
  }
  if (h) h();
}

}  // namespace vidlark::term
