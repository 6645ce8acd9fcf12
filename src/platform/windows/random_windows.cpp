#include <windows.h>

#include <algorithm>

#include "platform/random.h"

// RtlGenRandom is exported by advapi32.dll as SystemFunction036 (Windows XP
// on); unlike BCryptGenRandom it needs no extra import library with MinGW.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);

namespace vidlark::platform {

Status secureRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 20));
    if (!SystemFunction036(out.data() + done, chunk)) return fail("RtlGenRandom failed");
    done += chunk;
  }
  return {};
}

}  // namespace vidlark::platform
