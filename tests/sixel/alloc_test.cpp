// Its own program: it replaces the global operator new to count allocations,
// which must not happen inside the shared test binary.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "sixel/encoder.h"
#include "sixel/frames.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vidlark::sixel {
namespace {

// Once an encoder has seen a frame of the playback's size, further frames,
// of that size or smaller, with any colours, allocate nothing.
TEST(SixelEncoderAllocation, NoneOncePlaybackRuns) {
  auto real = testing::ffmpegPictures({"-f", "lavfi", "-i", "testsrc2=size=440x320:rate=5"}, 440, 320, 3);
  ASSERT_TRUE(real) << "ffmpeg could not make test frames";
  auto coffee = testing::ffmpegPictures({"-i", testing::fixture("coffee.jpg")}, 440, 320, 1);
  ASSERT_TRUE(coffee) << "ffmpeg could not decode the fixture";
  const testing::Picture flat(440, 320, Rgb{30, 60, 90});
  const testing::Picture small(100, 50, Rgb{200, 10, 10});

  Encoder e(32);
  ASSERT_TRUE(e.encode((*coffee)[0].view()));  // warm-up
  ASSERT_TRUE(e.encode((*real)[0].view()));
  const std::vector<const testing::Picture*> frames = {&(*real)[0],   &(*real)[1], &(*real)[2],
                                                       &(*coffee)[0], &flat,       &small};
  std::size_t bytes = 0;
  const long before = allocations.load();
  for (int round = 0; round < 3; ++round)
    for (const testing::Picture* p : frames) {
      auto out = e.encode(p->view());
      ASSERT_TRUE(out);
      bytes += out->size();
    }
  EXPECT_EQ(allocations.load() - before, 0);
  EXPECT_GT(bytes, 0u);
}

}  // namespace
}  // namespace vidlark::sixel
