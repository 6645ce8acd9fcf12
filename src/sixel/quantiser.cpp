/*
 * A build samples the frame into the histogram, moves the filled cells to a compact list and cuts
 * that list into boxes, whose means become the palette. Boxes are index ranges over the list, so a
 * cut reorders entries inside one range and leaves the others valid. The list outlives the build
 * because cost reads it, so cost judges a palette against the frame of the latest build. The
 * histogram is zeroed again along the way, and the next count relies on that.
 */
#include "sixel/quantiser.h"

#include <algorithm>
#include <cmath>

namespace vidlark::sixel {
namespace {

constexpr int kLevels = 32;  // 5 bits per channel
constexpr int kCells = kLevels * kLevels * kLevels;
constexpr std::size_t kMaxSamples = Quantiser::kMaxSamples;

struct Bucket {
  double n = 0;
  double sum[3] = {0, 0, 0};
  double sq[3] = {0, 0, 0};
};

// Uses sum((x - mean)^2) = sum(x^2) - sum(x)^2 / n, so no second pass over the samples is needed.
// Values 10 and 20 give 500 - 900 / 2 = 50, which is 25 + 25. Rounding can push a tiny result
// below zero, so it is held at 0.
double squaredError(double n, const double* sum, const double* sq) {
  if (n <= 0) return 0;
  double e = 0;
  for (int c = 0; c < 3; ++c) e += sq[c] - sum[c] * sum[c] / n;
  return e > 0 ? e : 0;
}

// A mean of 127 is 49.8 percent, rounds to 50 and becomes level 128, which toPercent turns back
// into 50; level 127 itself would go out as 49.
std::uint8_t snapToPercent(double mean) {
  int p = static_cast<int>(std::floor(mean * 100.0 / 255.0 + 0.5));
  return levelForPercent(std::clamp(p, 0, 100));
}

}  // namespace

void Quantiser::count(const RgbView& frame) {
  if (cells_.size() != kCells) {
    cells_.assign(kCells, Cell{0, 0, 0, 0});
    touched_.resize(kCells);
  }
  std::size_t step = 1;
  while (frame.pixels() / (step * step) > kMaxSamples) ++step;
  const std::size_t w = static_cast<std::size_t>(frame.width);
  const std::size_t stride = w * 3;
  Cell* cells = cells_.data();
  std::uint32_t* touched = touched_.data();
  std::size_t count = 0;
  for (std::size_t y = 0; y < static_cast<std::size_t>(frame.height); y += step) {
    const std::uint8_t* p = frame.data + y * stride;
    const std::uint8_t* end = p + stride;
    // Neighbouring samples mostly share a cell: they are summed here and the
    // cell is written once per run, which keeps the adds off the table.
    std::uint32_t runKey = kCells, n = 0, sr = 0, sg = 0, sb = 0;
    auto flush = [&] {
      // Also covers the first sample of a row, when runKey is still kCells, one past the last
      // cell, and must not be used as an index.
      if (n == 0) return;
      Cell& c = cells[runKey];
      // A cell is listed only while its count is zero, so it appears once and touched_, with a
      // slot for every cell, cannot overflow.
      if (c.n == 0) touched[count++] = runKey;
      c.n += n;
      c.r += sr;
      c.g += sg;
      c.b += sb;
    };
    for (; p < end; p += step * 3) {
      const std::uint32_t r = p[0], g = p[1], b = p[2];
      // Red 200, green 100, blue 50 become levels 25, 12 and 6, and key 25 * 1024 + 12 * 32 + 6 =
      // 25990; gather unpacks the levels from the same bits.
      const std::uint32_t key = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
      if (key != runKey) {
        flush();
        runKey = key;
        n = sr = sg = sb = 0;
      }
      ++n;
      sr += r;
      sg += g;
      sb += b;
    }
    // The last run of the row has no following colour change to write it out.
    flush();
  }
  touchedCount_ = count;
}

void Quantiser::gather() {
  entries_.clear();
  for (std::size_t t = 0; t < touchedCount_; ++t) {
    const std::uint32_t i = touched_[t];
    Cell& c = cells_[i];
    Entry e;
    e.n = static_cast<float>(c.n);
    const double sums[3] = {double(c.r), double(c.g), double(c.b)};
    for (int k = 0; k < 3; ++k) {
      e.sum[k] = static_cast<float>(sums[k]);
      // Treats all pixels of the cell as lying at its mean, so spread inside a cell adds no error
      // that a cut could never remove.
      e.sq[k] = static_cast<float>(sums[k] * sums[k] / c.n);
    }
    e.level[0] = static_cast<std::uint8_t>(i >> 10);
    e.level[1] = static_cast<std::uint8_t>((i >> 5) & 31);
    e.level[2] = static_cast<std::uint8_t>(i & 31);
    entries_.push_back(e);
    c = Cell{0, 0, 0, 0};  // left empty for the next frame
  }
}

// A box of one cell gets exactly 0, since it cannot be divided and a rounding remainder might
// otherwise get it picked for cutting.
void Quantiser::finish(Box& box) {
  box.error = box.end - box.begin > 1 ? squaredError(box.n, box.sum, box.sq) : 0;
}

// Splits box into box (lower part) and upper at the best place on any axis.
// False when the box's cells all sit on one level of every axis.
bool Quantiser::cut(Box& box, Box& upper) {
  // The axis along which the box's colours spread most.
  int axis = 0;
  double spread = -1;
  for (int k = 0; k < 3; ++k) {
    const double e = box.sq[k] - box.sum[k] * box.sum[k] / box.n;
    if (e > spread) {
      spread = e;
      axis = k;
    }
  }
  Bucket buckets[kLevels];
  for (int i = box.begin; i < box.end; ++i) {
    const Entry& e = entries_[i];
    Bucket& b = buckets[e.level[axis]];
    b.n += e.n;
    for (int k = 0; k < 3; ++k) {
      b.sum[k] += e.sum[k];
      b.sq[k] += e.sq[k];
    }
  }
  // Trimming the empty levels at both ends leaves cells on both sides of each candidate split, so
  // neither half has a zero count.
  int lo = 0, hi = kLevels - 1;
  while (lo < hi && buckets[lo].n <= 0) ++lo;
  while (hi > lo && buckets[hi].n <= 0) --hi;
  int bestAxis = -1, bestLevel = 0;
  double bestError = 0;
  Bucket low;
  for (int level = lo + 1; level <= hi; ++level) {
    const Bucket& b = buckets[level - 1];
    low.n += b.n;
    double highSum[3], highSq[3];
    for (int k = 0; k < 3; ++k) {
      low.sum[k] += b.sum[k];
      low.sq[k] += b.sq[k];
      highSum[k] = box.sum[k] - low.sum[k];
      highSq[k] = box.sq[k] - low.sq[k];
    }
    // The upper half comes from subtracting the lower from the box totals, so one sweep over the
    // buckets prices every split.
    const double err = squaredError(low.n, low.sum, low.sq) + squaredError(box.n - low.n, highSum, highSq);
    if (bestAxis < 0 || err < bestError) {
      bestAxis = axis;
      bestLevel = level;
      bestError = err;
    }
  }
  // All cells share one level of the chosen axis, the only one searched, so there is nowhere to
  // split.
  if (bestAxis < 0) return false;
  Entry* first = entries_.data() + box.begin;
  Entry* mid = std::partition(first, entries_.data() + box.end,
                              [&](const Entry& e) { return e.level[bestAxis] < bestLevel; });
  const int split = static_cast<int>(mid - entries_.data());
  upper = Box{split, box.end, 0, {0, 0, 0}, {0, 0, 0}, 0};
  box.end = split;
  for (int i = split; i < upper.end; ++i) {
    const Entry& e = entries_[i];
    upper.n += e.n;
    for (int k = 0; k < 3; ++k) {
      upper.sum[k] += e.sum[k];
      upper.sq[k] += e.sq[k];
    }
  }
  box.n -= upper.n;
  for (int k = 0; k < 3; ++k) {
    box.sum[k] -= upper.sum[k];
    box.sq[k] -= upper.sq[k];
  }
  finish(box);
  finish(upper);
  return true;
}

const Palette& Quantiser::build(const RgbView& frame, int maxColors) {
  palette_.size = 0;
  if (!frame.valid()) return palette_;
  maxColors = std::clamp(maxColors, 1, kMaxPaletteSize);
  count(frame);
  gather();

  boxes_.clear();
  Box all{0, static_cast<int>(entries_.size()), 0, {0, 0, 0}, {0, 0, 0}, 0};
  for (const Entry& e : entries_) {
    all.n += e.n;
    for (int k = 0; k < 3; ++k) {
      all.sum[k] += e.sum[k];
      all.sq[k] += e.sq[k];
    }
  }
  finish(all);
  boxes_.push_back(all);
  while (static_cast<int>(boxes_.size()) < maxColors) {
    auto worst = std::max_element(boxes_.begin(), boxes_.end(),
                                  [](const Box& a, const Box& b) { return a.error < b.error; });
    if (worst->error <= 0) break;
    // Kept outside boxes_ until the cut is done, because push_back may move the vector and
    // invalidate worst.
    Box upper{};
    if (!cut(*worst, upper)) {
      // Takes the box out of the running; otherwise it would be picked again forever.
      worst->error = 0;
      continue;
    }
    boxes_.push_back(upper);
  }

  struct Pick {
    double n;
    Rgb c;
  };
  Pick picks[kMaxPaletteSize];
  int picked = 0;
  for (const Box& box : boxes_) {
    Rgb c{snapToPercent(box.sum[0] / box.n), snapToPercent(box.sum[1] / box.n), snapToPercent(box.sum[2] / box.n)};
    // Two boxes whose means round to the same percentages share one entry.
    Pick* same = std::find_if(picks, picks + picked, [&](const Pick& p) { return p.c == c; });
    if (same != picks + picked) {
      same->n += box.n;
      continue;
    }
    picks[picked++] = Pick{box.n, c};
  }
  // Colours are unique after the merge, so breaking ties by colour gives one fixed order, whatever
  // order the boxes were cut in.
  std::sort(picks, picks + picked, [](const Pick& a, const Pick& b) {
    if (a.n != b.n) return a.n > b.n;
    if (a.c.r != b.c.r) return a.c.r < b.c.r;
    if (a.c.g != b.c.g) return a.c.g < b.c.g;
    return a.c.b < b.c.b;
  });
  for (int i = 0; i < picked; ++i) palette_.colors[i] = picks[i].c;
  palette_.size = picked;
  return palette_;
}

double Quantiser::cost(const Palette& palette) const {
  if (palette.size <= 0) return 0;
  float shown[kMaxPaletteSize][3];
  for (int i = 0; i < palette.size; ++i) {
    shown[i][0] = shownLevel(palette.colors[i].r);
    shown[i][1] = shownLevel(palette.colors[i].g);
    shown[i][2] = shownLevel(palette.colors[i].b);
  }
  double total = 0;
  for (const Entry& e : entries_) {
    const float r = e.sum[0] / e.n, g = e.sum[1] / e.n, b = e.sum[2] / e.n;
    // Above the largest possible distance, 3 * 255 * 255, so the first entry always replaces it.
    float best = 3 * 256.0f * 256.0f;
    for (int i = 0; i < palette.size; ++i) {
      const float dr = r - shown[i][0], dg = g - shown[i][1], db = b - shown[i][2];
      best = std::min(best, dr * dr + dg * dg + db * db);
    }
    total += static_cast<double>(best) * e.n;
  }
  return total;
}

}  // namespace vidlark::sixel
