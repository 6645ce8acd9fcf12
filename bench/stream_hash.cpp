// Hashes every byte the sixel encoder writes, and every index each mapping
// path writes, over the benchmark frames and the still scene
// (bench/make_frames.sh), whole and cut down to sizes around the mapping's
// limits, with 2 to 256 colours, each frame fresh and following the one
// before. A change meant to keep the output must print the same lines.
//   stream_hash [cache-dir]   (default build/bench-cache)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sixel/dither.h"
#include "sixel/encoder.h"
#include "sixel/quantiser.h"

namespace {

using namespace vidlark::sixel;

// The pixels are packed, three bytes each with no padding between rows, so row y starts at y *
// width * 3. The view borrows rgb, so the Frame must outlive it and rgb must not be resized
// meanwhile.
struct Frame {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  RgbView view() const { return RgbView{rgb.data(), width, height}; }
};

// Consumes exactly one whitespace byte after the token. After the last header field the stream
// therefore stands on the first pixel byte, even if that byte's value is that of a blank.
bool readToken(std::istream& in, std::string& tok) {
  tok.clear();
  int c;
  while ((c = in.get()) != EOF) {
    if (c == '#') {
      while ((c = in.get()) != EOF && c != '\n') {
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!tok.empty()) return true;
      continue;
    }
    tok.push_back(static_cast<char>(c));
  }
  return !tok.empty();
}

bool readPpm(const std::filesystem::path& path, Frame& f) {
  std::ifstream in(path, std::ios::binary);
  std::string magic, w, h, maxval;
  if (!readToken(in, magic) || magic != "P6" || !readToken(in, w) || !readToken(in, h) || !readToken(in, maxval))
    return false;
  f.width = std::atoi(w.c_str());
  f.height = std::atoi(h.c_str());
  // atoi gives 0 for text that is no number, so the lower bound rejects that too. The upper bound
  // caps the buffer below at 8192 * 8192 * 3 = 201326592 bytes.
  if (f.width <= 0 || f.height <= 0 || f.width > 8192 || f.height > 8192 || maxval != "255") return false;
  f.rgb.resize(static_cast<std::size_t>(f.width) * f.height * 3);
  in.read(reinterpret_cast<char*>(f.rgb.data()), static_cast<std::streamsize>(f.rgb.size()));
  // A truncated picture is refused; bytes after the last pixel are ignored.
  return in.gcount() == static_cast<std::streamsize>(f.rgb.size());
}

std::vector<Frame> readFolder(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> names;
  // With the error code, a folder that cannot be opened gives an empty loop instead of an
  // exception, and main reports the empty list.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".ppm") names.push_back(e.path());
  // Directory order is unspecified, while both the hashes and the following frames depend on the
  // order.
  std::sort(names.begin(), names.end());
  std::vector<Frame> out;
  for (const auto& n : names) {
    Frame f;
    if (readPpm(n, f)) out.push_back(std::move(f));
  }
  return out;
}

// The top left w x h of f.
Frame cut(const Frame& f, int w, int h) {
  Frame c;
  // A frame smaller than asked keeps its own size, so cuts of one w x h can still differ: asked
  // for 440 x 320, a 300 x 200 frame stays 300 x 200.
  c.width = std::min(w, f.width);
  c.height = std::min(h, f.height);
  c.rgb.resize(static_cast<std::size_t>(c.width) * c.height * 3);
  for (int y = 0; y < c.height; ++y)
    std::copy_n(f.rgb.data() + static_cast<std::size_t>(y) * f.width * 3, c.width * 3,
                c.rgb.data() + static_cast<std::size_t>(y) * c.width * 3);
  return c;
}

// FNV-1a, 64 bits.
struct Hash {
  std::uint64_t h = 1469598103934665603ull;
  void add(const std::uint8_t* p, std::size_t n) {
    // The state carries over between calls, so the order of the bytes counts but not how they are
    // split into calls. The product wraps modulo 2^64.
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
};

constexpr Ditherer::Path kPaths[] = {Ditherer::Path::portable, Ditherer::Path::sse2, Ditherer::Path::avx2};
const char* nameOf(Ditherer::Path p) {
  return p == Ditherer::Path::portable ? "portable" : p == Ditherer::Path::sse2 ? "sse2" : "avx2";
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path cache = argc > 1 ? argv[1] : "build/bench-cache";
  const std::vector<Frame> frames = readFolder(cache / "frames");
  const std::vector<Frame> still = readFolder(cache / "still");
  if (frames.empty() || still.empty()) {
    std::fprintf(stderr, "stream_hash: no frames under %s (run bench/make_frames.sh)\n", cache.string().c_str());
    return 2;
  }
  // One sequence: the benchmark frames, then the still scene.
  std::vector<const Frame*> sequence;
  // The pointers stay valid because both vectors are const from here on.
  for (const Frame& f : frames) sequence.push_back(&f);
  for (const Frame& f : still) sequence.push_back(&f);

  Hash stream;
  Hash paths[std::size(kPaths)];
  std::size_t images = 0, bytes = 0;
  Quantiser q;
  // 7 widths, 4 heights and 9 colour counts make 252 combinations, each encoded under both
  // continuities: a sequence of 10 frames gives 5040 images.
  for (int w : {440, 439, 433, 17, 5, 3, 1})
    for (int h : {320, 317, 7, 1})
      for (int colors : {2, 3, 5, 17, 32, 64, 65, 66, 256}) {
        std::vector<Frame> cuts;
        for (const Frame* f : sequence) cuts.push_back(cut(*f, w, h));
        for (Continuity c : {Continuity::fresh, Continuity::followsPrevious}) {
          // One encoder lives through the whole sequence, so a following frame has a predecessor;
          // a new one per continuity keeps the fresh run's state out of the following run.
          Encoder enc(colors);
          for (const Frame& f : cuts) {
            auto out = enc.encode(f.view(), c);
            if (!out) {
              std::fprintf(stderr, "stream_hash: encode failed at %dx%d, %d colours\n", w, h, colors);
              return 1;
            }
            stream.add(reinterpret_cast<const std::uint8_t*>(out->data()), out->size());
            ++images;
            bytes += out->size();
          }
        }
        for (std::size_t p = 0; p < std::size(kPaths); ++p) {
          // The final report makes the same test, so a skipped path is named as such and its
          // untouched starting hash is not printed.
          if (!Ditherer::runs(kPaths[p])) continue;
          Ditherer d;
          std::vector<std::uint8_t> idx;
          for (bool previous : {false, true}) {
            for (const Frame& f : cuts) {
              // In the second pass each frame is mapped with the first cut's palette, so the
              // indices left from the frame before still refer to the same colours. The first pass
              // builds a palette per frame.
              const Palette pal = q.build(previous ? cuts.front().view() : f.view(), colors - 1);
              // The old indices are kept on purpose as input to the following mapping; only a
              // changed pixel count resets them to zero.
              if (idx.size() != f.view().pixels()) idx.assign(f.view().pixels(), 0);
              if (!d.mapOn(kPaths[p], f.view(), pal, idx, previous)) {
                std::fprintf(stderr, "stream_hash: %s mapping failed\n", nameOf(kPaths[p]));
                return 1;
              }
              // Each path gets the same frames and palettes in the same order, so their printed
              // hashes can also be compared with each other.
              paths[p].add(idx.data(), idx.size());
            }
          }
        }
      }
  std::printf("encoder: %zu images, %zu bytes, hash %016llx\n", images, bytes,
              static_cast<unsigned long long>(stream.h));
  for (std::size_t p = 0; p < std::size(kPaths); ++p)
    if (Ditherer::runs(kPaths[p]))
      std::printf("%s indices: hash %016llx\n", nameOf(kPaths[p]), static_cast<unsigned long long>(paths[p].h));
    else
      std::printf("%s indices: not on this processor\n", nameOf(kPaths[p]));
  return 0;
}
