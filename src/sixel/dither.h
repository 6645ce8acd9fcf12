// Floyd-Steinberg mapping of a frame onto a palette, a few entries per tile.
//
// Each six-row band (one row of sixels) is cut into tiles of kTileWidth
// columns, and each tile may use at most kTileEntries entries, chosen before
// it is mapped from the entries its source pixels are nearest to: the most
// common one, then each time the one whose pixels lie furthest from those
// chosen, so that a few bright pixels far from the rest (stars) keep theirs.
// A tile with room to spare also gets its pixels' partners, the entries to
// mix with where a colour lies between two. The sixel stream pays, in every
// band, one character a column for each register present over the
// register's span, and a gap is cheap only from four columns up; with few
// entries a tile, a column has few registers and a register long gaps.
//
// The error goes to the neighbours with Floyd and Steinberg's weights (7/16
// right, 3/16 below left, 5/16 below, 1/16 below right, every row left to
// right), across tile and band borders, but only 13/16 of it is passed on.
// Among its tile's entries a pixel takes one that is almost as near as the
// nearest when it is its own of the frame before (on request), or its left
// neighbour's, or else one that its band already has in this column or a
// neighbouring one: flat and slowly changing areas keep to few entries.
//
// Each pixel waits for its left neighbour's error, so one row is a chain of
// dependent steps. The vector paths keep several rows going at once, each
// two pixels behind the row above, which is as far ahead as the error from
// above allows: SSE2 eight rows, two a register (dither_sse2.cpp); AVX2
// eight, four a register (dither_avx2.cpp). The portable path (dither.cpp)
// runs one row at a time and uses no vector code of its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "sixel/image.h"
#include "sixel/palette.h"

namespace vidlark::sixel {

struct DitherRows;  // dither_internal.h

class Ditherer {
 public:
  /// The ways through the mapping, which give identical indices: plain C++;
  /// SSE2, two rows a register; AVX2, four rows a register.
  enum class Path { portable, sse2, avx2 };

  /// Writes one palette index per pixel (row-major) into out, which must hold
  /// frame.pixels() bytes, on the fastest path this processor runs. Colours
  /// are matched against what a terminal shows for each entry (shownLevel).
  /// With previous, out holds the indices of the frame before on the same
  /// palette: a tile may keep that frame's entries and a pixel its own (see
  /// kKeep). Fails, writing nothing, on an invalid frame, an empty palette or
  /// a short out.
  Status map(const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out, bool previous = false);

  /// map on the given path; fails, writing nothing, where runs(path) is false.
  Status mapOn(Path path, const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out,
               bool previous = false);

  /// mapOn(Path::portable, ...): what map does where SSE2 is missing.
  Status mapPortable(const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out,
                     bool previous = false);

  /// Whether this build can take the path on this processor: SSE2 always on
  /// x86-64 and on a 32-bit x86 processor that has it; AVX2 (with BMI1 and
  /// BMI2) where the processor has them and the system saves their
  /// registers, but not in a 64-bit Windows build; neither elsewhere.
  static bool runs(Path path);
  /// runs(Path::sse2).
  static bool vectorPath();

  /// Among its tile's entries, a pixel may take its own entry of the frame
  /// before, else its left neighbour's entry, else one its band already has at
  /// this column or the next one on either side (rows above it in the band,
  /// and its own row to the left), when the squared RGB distance from the
  /// pixel (with the error it received) to it exceeds the nearest entry's by
  /// at most this. Only the first 32 entries can be taken so.
  static constexpr int kKeep = 200;
  /// The columns of a tile, and the most entries a tile may use (at most
  /// four: the SSE2 path holds a tile's entries in one register).
  static constexpr int kTileWidth = 12;
  static constexpr int kTileEntries = 4;

  /// The mapping's own, public only for its helpers: a tile's entries as four
  /// lanes, r g pairs, b 0 pairs, b entry pairs, and the entry, and for each
  /// set of lanes (bit i for lane i) their entries' bits together (an entry
  /// has a bit if it is below 32). Unused lanes sit far outside the colour
  /// cube, never nearest nor within kKeep of it.
  struct alignas(16) Tile {
    std::int16_t rg[8];
    std::int16_t b[8];
    std::int16_t be[8];
    std::uint8_t entry[4];
    std::uint8_t pad[12];
    std::uint32_t keep[16];
  };
  static_assert(sizeof(Tile) == 128);

 private:
  Status prepare(const RgbView& frame, const Palette& palette, std::span<std::uint8_t> out, bool previous);
  // The tile stage, each tile's lanes into tiles_, with a Counting of the
  // tile's entries (dither_tiles.h): plain, or SSE2 built for SSE2 or AVX2.
  template <typename Counting>
  void chooseTilesWith(const RgbView& frame, const std::uint8_t* before);
  void chooseTilesPortable(const RgbView& frame, const std::uint8_t* before);
  void chooseTilesSse2(const RgbView& frame, const std::uint8_t* before);
  void chooseTilesAvx2(const RgbView& frame, const std::uint8_t* before);
  // The rows, after the tile stage, each path from row 0 (SSE2 from
  // firstRow, which is even, where the AVX2 path leaves it the rows past its
  // last group).
  void runPortable(const RgbView& frame, std::uint8_t* out);
  void runSse2(const RgbView& frame, std::uint8_t* out, int firstRow = 0);
  void runAvx2(const RgbView& frame, std::uint8_t* out);
  DitherRows rowsOf(const RgbView& frame, std::uint8_t* out);
  // A cell's nearest entry measured (SSE2; plain) and noted.
  void fill(std::size_t cell);
  void fillPortable(std::size_t cell);
  void setNearest(std::size_t cell, int entry);
  int partnerOf(std::size_t cell);

  static constexpr int kGroups = (kMaxPaletteSize + 3) / 4;

  int size_ = 0;
  bool previous_ = false;
  std::int32_t shown_[3][kMaxPaletteSize + 1] = {};    // per channel, what a terminal shows
  alignas(16) std::int16_t lanes_[kMaxPaletteSize][4] = {};  // r, g, b, 0 per entry
  // Four entries a group: r0 g0 r1 g1 r2 g2 r3 g3, and b0 0 b1 0 b2 0 b3 0.
  alignas(16) std::int16_t groupRG_[kGroups][8] = {};
  alignas(16) std::int16_t groupB_[kGroups][8] = {};
  std::vector<std::uint32_t> marks_;  // four rows (bands by their number mod 4), per column and padding: entries below 32 the band has there
  std::vector<std::int16_t> errors_;  // two rows of (width + 2) x 4 lanes, 1/16 units
  // Per cell of 5 bits a channel: its centre's nearest entry + 1 (0 = not yet
  // measured), and apart its partner + 1 (0 = not yet searched; see
  // partnerOf). Apart, the table the tile stage reads for every pixel fits
  // the first-level cache.
  std::vector<std::uint8_t> nearest_;
  std::vector<std::uint8_t> partners_;
  std::vector<std::int32_t> pairs_;   // size_ x size_: squared distance between two entries as shown
  std::vector<Tile> tiles_;           // per band, per tile
  std::size_t tilesAcross_ = 0;
  std::vector<std::uint32_t> tileAt_;  // per column: the byte offset of its tile in a band's row of tiles
  std::vector<std::uint16_t> filled_;  // the cells measured since the last clear, in
  std::size_t filledCount_ = 0;        // its first filledCount_ slots
};

}  // namespace vidlark::sixel
