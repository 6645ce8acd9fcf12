// The sixel encoder's stages on fixed 440x320 frames, and libsixel on the same
// frames in the same run as the yardstick (31 colours, Floyd-Steinberg).
// bench/make_frames.sh makes the frames; VIDLARK_BENCH_FRAMES names another
// folder of P6 frames. Each total row carries the output size and the PSNR of
// the decoded picture against the source, plain and after a Gaussian blur of
// sigma 1 pixel of both. The still rows play a still scene with the source's
// noise (make_frames.sh makes it) through one encoder and count how many
// pixels change their palette index from frame to frame.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "sixel/decoder.h"
#include "sixel/dither.h"
#include "sixel/emitter.h"
#include "sixel/encoder.h"
#include "sixel/quality.h"
#include "sixel/quantiser.h"

#ifdef VIDLARK_HAVE_LIBSIXEL
#include <sixel/sixel.h>
#endif

// Every operator new in the program is counted, so the total rows can show
// that a warmed-up encoder allocates nothing per frame.
static std::atomic<long> gAllocations{0};

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace vidlark::sixel;

constexpr int kColors = 32;  // the player's colour count: 31 palette entries

struct Frame {
  std::string name;
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  RgbView view() const { return RgbView{rgb.data(), width, height}; }
};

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
  if (f.width <= 0 || f.height <= 0 || maxval != "255") return false;
  f.rgb.resize(static_cast<std::size_t>(f.width) * f.height * 3);
  in.read(reinterpret_cast<char*>(f.rgb.data()), static_cast<std::streamsize>(f.rgb.size()));
  return in.gcount() == static_cast<std::streamsize>(f.rgb.size());
}

// Size and quality counters of one encoded image; a failed decode shows as -1.
void qualityCounters(benchmark::State& state, const Frame& f, std::string_view sixel) {
  state.counters["bytes"] = static_cast<double>(sixel.size());
  auto img = decode(sixel);
  if (!img || img->width < f.width || img->height < f.height) {
    state.counters["psnr"] = -1;
    state.counters["psnr_blur"] = -1;
    return;
  }
  std::vector<std::uint8_t> crop(f.rgb.size());
  for (int y = 0; y < f.height; ++y)
    std::copy_n(img->rgb.data() + static_cast<std::size_t>(y) * img->width * 3, f.width * 3,
                crop.data() + static_cast<std::size_t>(y) * f.width * 3);
  state.counters["psnr"] = psnr(f.rgb, crop);
  state.counters["psnr_blur"] = blurredPsnr(f.rgb, crop, f.width, f.height, 1.0);
}

void quantiseBench(benchmark::State& state, const Frame* f) {
  Quantiser q;
  for (auto _ : state) benchmark::DoNotOptimize(q.build(f->view(), kColors - 1).size);
  state.counters["colours"] = q.palette().size;
}

// path: the one map takes on this processor (nullopt), or one named: the
// portable path is what a processor without SSE2 takes (some 32-bit Windows
// hosts), the SSE2 one what a processor without AVX2 takes.
void ditherBench(benchmark::State& state, const Frame* f, std::optional<Ditherer::Path> path) {
  if (path && !Ditherer::runs(*path)) {
    state.SkipWithError("this processor cannot take the path");
    return;
  }
  Quantiser q;
  const Palette palette = q.build(f->view(), kColors - 1);
  Ditherer d;
  std::vector<std::uint8_t> indices(f->view().pixels());
  for (auto _ : state) {
    const vidlark::Status st = path ? d.mapOn(*path, f->view(), palette, indices) : d.map(f->view(), palette, indices);
    if (!st) state.SkipWithError("dither failed");
    benchmark::DoNotOptimize(indices.data());
  }
}

void encodeBench(benchmark::State& state, const Frame* f) {
  Quantiser q;
  const Palette palette = q.build(f->view(), kColors - 1);
  Ditherer d;
  std::vector<std::uint8_t> indices(f->view().pixels());
  (void)d.map(f->view(), palette, indices);
  Emitter e;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = e.emit(indices, f->width, f->height, palette, kColors - 1);
    if (!out) state.SkipWithError("emit failed");
    bytes = out ? out->size() : 0;
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void totalBench(benchmark::State& state, const Frame* f) {
  Encoder enc(kColors);
  (void)enc.encode(f->view());  // warm-up: the buffers grow here
  std::string_view out;
  const long before = gAllocations.load();
  for (auto _ : state) {
    auto r = enc.encode(f->view());
    if (!r) state.SkipWithError("encode failed");
    out = r ? *r : std::string_view{};
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(gAllocations.load() - before) / static_cast<double>(state.iterations());
  const std::string copy(out);
  qualityCounters(state, *f, copy);
}

// The still scene frame after frame through one encoder, each frame
// following the one before or fresh: flicker is the share of pixels whose
// index differs from the frame before's, in percent, over all frame pairs.
void stillBench(benchmark::State& state, const std::vector<Frame>* frames, Continuity continuity) {
  Encoder enc(kColors);
  std::vector<std::uint8_t> before;
  double changed = 0, pairs = 0, bytes = 0, quality = 0, encoded = 0;
  for (auto _ : state) {
    for (const Frame& f : *frames) {
      auto r = enc.encode(f.view(), continuity);
      if (!r) {
        state.SkipWithError("encode failed");
        return;
      }
      state.PauseTiming();
      bytes += static_cast<double>(r->size());
      if (encoded < static_cast<double>(frames->size())) {  // quality once per frame: decoding is slow
        auto img = decode(*r);
        if (img && img->width == f.width && img->height == f.height)
          quality += blurredPsnr(f.rgb, img->rgb, f.width, f.height, 1.0);
      }
      ++encoded;
      const auto idx = enc.indices();
      if (before.size() == idx.size()) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < idx.size(); ++i) n += idx[i] != before[i];
        changed += static_cast<double>(n) / static_cast<double>(idx.size());
        ++pairs;
      }
      before.assign(idx.begin(), idx.end());
      state.ResumeTiming();
    }
    before.clear();  // each pass starts the scene again
  }
  state.counters["flicker_pct"] = pairs > 0 ? 100.0 * changed / pairs : 0;
  state.counters["bytes"] = encoded > 0 ? bytes / encoded : 0;
  state.counters["psnr_blur"] = quality / static_cast<double>(std::min(encoded, static_cast<double>(frames->size())));
}

#ifdef VIDLARK_HAVE_LIBSIXEL
int collect(char* data, int size, void* priv) {
  static_cast<std::string*>(priv)->append(data, static_cast<std::size_t>(size));
  return 0;
}

void libsixelQuantiseBench(benchmark::State& state, const Frame* f) {
  std::vector<std::uint8_t> pixels(f->rgb);
  for (auto _ : state) {
    sixel_dither_t* dither = nullptr;
    if (SIXEL_FAILED(sixel_dither_new(&dither, kColors - 1, nullptr)) ||
        SIXEL_FAILED(sixel_dither_initialize(dither, pixels.data(), f->width, f->height, SIXEL_PIXELFORMAT_RGB888,
                                             SIXEL_LARGE_AUTO, SIXEL_REP_AUTO, SIXEL_QUALITY_AUTO)))
      state.SkipWithError("libsixel quantise failed");
    sixel_dither_unref(dither);
  }
}

// libsixel's whole encode of f: pixels is the frame's copy it may change,
// out what it writes.
bool libsixelEncode(const Frame& f, std::vector<std::uint8_t>& pixels, std::string& out) {
  sixel_dither_t* dither = nullptr;
  sixel_output_t* output = nullptr;
  bool ok = SIXEL_SUCCEEDED(sixel_output_new(&output, collect, &out, nullptr)) &&
            SIXEL_SUCCEEDED(sixel_dither_new(&dither, kColors - 1, nullptr)) &&
            SIXEL_SUCCEEDED(sixel_dither_initialize(dither, pixels.data(), f.width, f.height, SIXEL_PIXELFORMAT_RGB888,
                                                    SIXEL_LARGE_AUTO, SIXEL_REP_AUTO, SIXEL_QUALITY_AUTO));
  if (ok) {
    sixel_dither_set_diffusion_type(dither, SIXEL_DIFFUSE_FS);
    ok = SIXEL_SUCCEEDED(sixel_encode(pixels.data(), f.width, f.height, 3, dither, output));
  }
  if (dither) sixel_dither_unref(dither);
  if (output) sixel_output_unref(output);
  return ok;
}

void libsixelTotalBench(benchmark::State& state, const Frame* f) {
  std::vector<std::uint8_t> pixels(f->rgb);
  std::string out;
  out.reserve(1 << 20);
  for (auto _ : state) {
    state.PauseTiming();
    out.clear();
    std::copy(f->rgb.begin(), f->rgb.end(), pixels.begin());
    state.ResumeTiming();
    if (!libsixelEncode(*f, pixels, out)) state.SkipWithError("libsixel encode failed");
  }
  qualityCounters(state, *f, out);
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Our whole encode and libsixel's in turn, each timed on the thread's CPU
// clock. On a shared host whose speed drifts by half within a minute, the
// two halves of a pair run at the same speed, so the ratio of their sums
// holds where the medians of separate runs wander.
void pairedBench(benchmark::State& state, const Frame* f) {
  Encoder enc(kColors);
  (void)enc.encode(f->view());
  std::vector<std::uint8_t> pixels(f->rgb);
  std::string out;
  out.reserve(1 << 20);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    out.clear();
    std::copy(f->rgb.begin(), f->rgb.end(), pixels.begin());
    const double t0 = threadCpuSeconds();
    const bool encoded = enc.encode(f->view()).has_value();
    const double t1 = threadCpuSeconds();
    const bool theirsEncoded = libsixelEncode(*f, pixels, out);
    const double t2 = threadCpuSeconds();
    if (!encoded || !theirsEncoded) state.SkipWithError("encode failed");
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = 1e3 * ours / n;
  state.counters["libsixel_ms"] = 1e3 * theirs / n;
  state.counters["ratio"] = ours > 0 ? theirs / ours : 0;
}
#endif

std::vector<Frame> loadFrames(std::filesystem::path dir, const char* variable) {
  if (const char* env = std::getenv(variable); env && *env) dir = env;
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".ppm") paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  std::vector<Frame> frames;
  for (const auto& p : paths) {
    Frame f;
    f.name = p.stem().string();
    if (readPpm(p, f))
      frames.push_back(std::move(f));
    else
      std::fprintf(stderr, "sixel_bench: skipping %s: not a P6 picture with maximum 255\n", p.c_str());
  }
  if (frames.empty())
    std::fprintf(stderr, "sixel_bench: no frames in %s; run bench/make_frames.sh first\n", dir.c_str());
  return frames;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<Frame> frames = loadFrames(VIDLARK_BENCH_FRAMES_DIR, "VIDLARK_BENCH_FRAMES");
  if (frames.empty()) return 1;
  // The still scene's frames, in order; VIDLARK_BENCH_STILL names another folder.
  static const std::vector<Frame> still =
      loadFrames(std::filesystem::path(VIDLARK_BENCH_FRAMES_DIR).parent_path() / "still", "VIDLARK_BENCH_STILL");
  if (!still.empty()) {
    benchmark::RegisterBenchmark("still_fresh/scene", stillBench, &still, Continuity::fresh)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("still_following/scene", stillBench, &still, Continuity::followsPrevious)
        ->Unit(benchmark::kMillisecond);
  }
  for (const Frame& f : frames) {
    benchmark::RegisterBenchmark(("quantise/" + f.name).c_str(), quantiseBench, &f)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("dither/" + f.name).c_str(), ditherBench, &f, std::nullopt)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("dither_avx2/" + f.name).c_str(), ditherBench, &f, Ditherer::Path::avx2)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("dither_sse2/" + f.name).c_str(), ditherBench, &f, Ditherer::Path::sse2)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("dither_portable/" + f.name).c_str(), ditherBench, &f, Ditherer::Path::portable)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("encode/" + f.name).c_str(), encodeBench, &f)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("total/" + f.name).c_str(), totalBench, &f)->Unit(benchmark::kMicrosecond);
#ifdef VIDLARK_HAVE_LIBSIXEL
    benchmark::RegisterBenchmark(("libsixel_quantise/" + f.name).c_str(), libsixelQuantiseBench, &f)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("libsixel_total/" + f.name).c_str(), libsixelTotalBench, &f)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("paired/" + f.name).c_str(), pairedBench, &f)->Unit(benchmark::kMicrosecond);
#endif
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
