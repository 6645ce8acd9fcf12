#include "sixel/dither_reference.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sixel/dither.h"

namespace vidlark::sixel::testing {
namespace {

constexpr int kTileWidth = Ditherer::kTileWidth;
constexpr int kTileEntries = Ditherer::kTileEntries;
constexpr int kKeep = Ditherer::kKeep;
// A colour this near its nearest entry needs no partner (squared distance).
constexpr long long kCloseEnough = 300;
// A tile keeps the frame before's entries at up to 5/4 of the fresh cost
// plus this much a pixel.
constexpr long long kSlack = 16;

struct Colour {
  int r, g, b;
};

long long distance(Colour a, Colour b) {
  const long long dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

class Reference {
 public:
  Reference(const RgbView& frame, const Palette& palette, const std::vector<std::uint8_t>* before)
      : frame_(frame), before_(before), size_(palette.size) {
    for (int i = 0; i < size_; ++i)
      shown_.push_back({shownLevel(palette.colors[i].r), shownLevel(palette.colors[i].g),
                        shownLevel(palette.colors[i].b)});
  }

  std::vector<std::uint8_t> run() {
    std::vector<std::uint8_t> out(frame_.pixels(), 0);
    if (size_ == 1) return out;
    const int bands = (frame_.height + 5) / 6;
    const int across = (frame_.width + kTileWidth - 1) / kTileWidth;
    for (int band = 0; band < bands; ++band)
      for (int t = 0; t < across; ++t) tiles_.push_back(tileEntries(band * 6, t * kTileWidth));
    diffuse(out);
    return out;
  }

 private:
  Colour pixel(int x, int y) const {
    const std::uint8_t* p = frame_.data + (static_cast<std::size_t>(y) * frame_.width + x) * 3;
    return {p[0], p[1], p[2]};
  }
  // A pixel stands for the centre of its cell of 5 bits a channel.
  static Colour centre(Colour c) { return {(c.r >> 3) << 3 | 4, (c.g >> 3) << 3 | 4, (c.b >> 3) << 3 | 4}; }

  // The entry nearest c, the lowest among equals.
  int nearestTo(Colour c) const {
    int best = 0;
    for (int i = 1; i < size_; ++i)
      if (distance(c, shown_[i]) < distance(c, shown_[best])) best = i;
    return best;
  }

  // The entry other than e whose segment from e passes closest to c (exact
  // fractions, the lowest among equals); e when c is near e.
  int partnerOf(Colour c, int e) const {
    const Colour a{c.r - shown_[e].r, c.g - shown_[e].g, c.b - shown_[e].b};
    const long long aa = distance(c, shown_[e]);
    if (aa <= kCloseEnough) return e;
    int partner = e;
    long long bestNum = 0, bestDen = 1;
    for (int i = 0; i < size_; ++i) {
      if (i == e) continue;
      const Colour s{shown_[i].r - shown_[e].r, shown_[i].g - shown_[e].g, shown_[i].b - shown_[e].b};
      const long long len = distance(shown_[i], shown_[e]);
      const long long along = static_cast<long long>(a.r) * s.r + static_cast<long long>(a.g) * s.g +
                              static_cast<long long>(a.b) * s.b;
      long long num, den = 1;
      if (along <= 0) {
        num = aa;  // nearest to e
      } else if (along >= len) {
        num = distance(c, shown_[i]);  // nearest to entry i
      } else {
        num = aa * len - along * along;
        den = len;
      }
      if (partner == e || num * bestDen < bestNum * den) {
        bestNum = num;
        bestDen = den;
        partner = i;
      }
    }
    return partner;
  }

  // The summed squared distance from each of the tile's nearest entries
  // (count[e] pixels each) to the closest entry of set.
  long long cost(const std::vector<int>& count, const std::vector<int>& set) const {
    long long sum = 0;
    for (int e = 0; e < size_; ++e) {
      if (count[e] == 0) continue;
      long long d = -1;
      for (int s : set)
        if (d < 0 || distance(shown_[e], shown_[s]) < d) d = distance(shown_[e], shown_[s]);
      sum += count[e] * d;
    }
    return sum;
  }

  // The entries of the tile whose top left pixel is x0, y0, ascending.
  std::vector<int> tileEntries(int y0, int x0) const {
    const int y1 = std::min(frame_.height, y0 + 6), x1 = std::min(frame_.width, x0 + kTileWidth);
    std::vector<int> count(size_, 0), mates(size_, 0);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const Colour c = centre(pixel(x, y));
        const int e = nearestTo(c);
        ++count[e];
        ++mates[partnerOf(c, e)];
      }
    std::vector<int> chosen;
    for (int e = 0; e < size_; ++e)
      if (count[e] > 0) chosen.push_back(e);
    if (chosen.size() <= static_cast<std::size_t>(kTileEntries)) {
      // Room to spare: the partners most pixels have, the lowest among equals.
      for (int e : chosen) mates[e] = 0;
      while (chosen.size() < static_cast<std::size_t>(kTileEntries)) {
        const int most = *std::max_element(mates.begin(), mates.end());
        if (most == 0) break;
        const int e = static_cast<int>(std::find(mates.begin(), mates.end(), most) - mates.begin());
        chosen.push_back(e);
        mates[e] = 0;
      }
    } else {
      // The most common, then each time the entry whose pixels lie furthest
      // from those chosen (count times squared distance to the nearest
      // chosen), the lowest among equals.
      const std::vector<int> kinds = chosen;
      chosen.clear();
      auto weight = [&](int e) { return static_cast<long long>(count[e]) * (chosen.empty() ? 1 : reachOf(e, chosen)); };
      while (chosen.size() < static_cast<std::size_t>(kTileEntries)) {
        long long most = -1;
        for (int e : kinds) most = std::max(most, weight(e));
        for (int e : kinds)
          if (weight(e) == most) {
            chosen.push_back(e);
            break;
          }
      }
    }
    if (before_ != nullptr) {
      std::vector<int> kept;
      bool keepable = true;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          const int e = (*before_)[static_cast<std::size_t>(y) * frame_.width + x];
          if (e >= size_) keepable = false;
          if (std::find(kept.begin(), kept.end(), e) == kept.end()) kept.push_back(e);
        }
      if (keepable && kept.size() <= static_cast<std::size_t>(kTileEntries) &&
          cost(count, kept) * 4 <= cost(count, chosen) * 5 + (y1 - y0) * (x1 - x0) * kSlack)
        chosen = kept;
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
  }

  long long reachOf(int e, const std::vector<int>& chosen) const {
    long long d = -1;
    for (int c : chosen)
      if (d < 0 || distance(shown_[e], shown_[c]) < d) d = distance(shown_[e], shown_[c]);
    return d;
  }

  // Floyd and Steinberg's weights on 13/16 of each pixel's error, rounded:
  // right 7, below left 3, below 5, below right 1 sixteenths; each pixel
  // takes among its tile's entries one almost as near as the nearest by the
  // rules of Ditherer::kKeep.
  void diffuse(std::vector<std::uint8_t>& out) const {
    const int w = frame_.width;
    // Sixteenths of error per pixel and channel, this row and the next.
    std::vector<int> here(static_cast<std::size_t>(w) * 3, 0), below(here.size(), 0);
    std::vector<std::uint32_t> marks(w, 0);  // per column, the entries (below 32) this band has there
    for (int y = 0; y < frame_.height; ++y) {
      if (y % 6 == 0) std::fill(marks.begin(), marks.end(), 0);
      std::fill(below.begin(), below.end(), 0);
      int left = -1;
      for (int x = 0; x < w; ++x) {
        const Colour p = pixel(x, y);
        int v[3] = {p.r, p.g, p.b};
        for (int c = 0; c < 3; ++c) {
          // The shares add up before the one rounding.
          const int received = (here[x * 3 + c] + 8) >> 4;
          v[c] = std::clamp(v[c] + received, 0, 255);
        }
        const std::vector<int>& tile = tiles_[static_cast<std::size_t>(y / 6) * ((w + kTileWidth - 1) / kTileWidth) +
                                              x / kTileWidth];
        const int before = before_ != nullptr ? (*before_)[static_cast<std::size_t>(y) * w + x] : -1;
        std::uint32_t near = marks[x];
        if (x > 0) near |= marks[x - 1];
        if (x + 1 < w) near |= marks[x + 1];
        const int idx = pick(tile, Colour{v[0], v[1], v[2]}, left, before, near);
        out[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(idx);
        if (idx < 32) marks[x] |= std::uint32_t{1} << idx;
        left = idx;
        const int shown[3] = {shown_[idx].r, shown_[idx].g, shown_[idx].b};
        for (int c = 0; c < 3; ++c) {
          const int d = (13 * (v[c] - shown[c]) + 8) >> 4;
          if (x + 1 < w) here[(x + 1) * 3 + c] += 7 * d;
          if (x > 0) below[(x - 1) * 3 + c] += 3 * d;
          below[x * 3 + c] += 5 * d;
          if (x + 1 < w) below[(x + 1) * 3 + c] += d;
        }
      }
      std::swap(here, below);
    }
  }

  // Among the tile's entries: the pixel's own of the frame before, else its
  // left neighbour's, else the lowest its band has around it, each only if
  // below 32 and within kKeep of the nearest; else the nearest (the lowest
  // among equals).
  int pick(const std::vector<int>& tile, Colour v, int left, int before, std::uint32_t near) const {
    int nearest = tile[0];
    for (int e : tile)
      if (distance(v, shown_[e]) < distance(v, shown_[nearest])) nearest = e;
    auto allowed = [&](int e) {
      return e >= 0 && e < 32 && std::find(tile.begin(), tile.end(), e) != tile.end() &&
             distance(v, shown_[e]) <= distance(v, shown_[nearest]) + kKeep;
    };
    if (allowed(before)) return before;
    if (allowed(left)) return left;
    for (int e = 0; e < 32; ++e)
      if ((near >> e & 1) != 0 && allowed(e)) return e;
    return nearest;
  }

  const RgbView& frame_;
  const std::vector<std::uint8_t>* before_;
  int size_;
  std::vector<Colour> shown_;
  std::vector<std::vector<int>> tiles_;  // per band, per tile
};

}  // namespace

std::vector<std::uint8_t> referenceMap(const RgbView& frame, const Palette& palette,
                                       const std::vector<std::uint8_t>* before) {
  return Reference(frame, palette, before).run();
}

}  // namespace vidlark::sixel::testing
