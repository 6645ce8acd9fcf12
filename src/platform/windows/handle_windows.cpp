#include "platform/handle.h"

#include "base/text.h"
#include "platform/windows/wide.h"

namespace vidlark::platform {

namespace {
// Big enough that yt-dlp -> ffmpeg and ffmpeg -> door do not stall on every
// few kilobytes; the default is one page.
constexpr DWORD kPipeBuffer = 64 * 1024;
}  // namespace

void Handle::close() {
  if (h_ != kInvalidHandle) {
    if (h_ != 0) CloseHandle(win::asHandle(h_));
    h_ = kInvalidHandle;
  }
}

Result<PipePair> makePipe() {
  HANDLE r = nullptr, w = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  if (!CreatePipe(&r, &w, &sa, kPipeBuffer)) return fail("CreatePipe: " + win::lastErrorText());
  return PipePair{Handle(win::asNative(r)), Handle(win::asNative(w))};
}

Result<std::size_t> readHandle(NativeHandle h, std::span<std::uint8_t> buf) {
  if (buf.empty()) return 0;
  DWORD want = buf.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(buf.size());
  DWORD got = 0;
  if (!ReadFile(win::asHandle(h), buf.data(), want, &got, nullptr)) {
    DWORD e = GetLastError();
    // The writing end of a pipe is closed: the pipe's end of input.
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return fail(Error::endOfInput());
    return fail("read: " + win::errorText(e));
  }
  if (got == 0) return fail(Error::endOfInput());
  return static_cast<std::size_t>(got);
}

Result<std::size_t> writeHandle(NativeHandle h, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    std::size_t left = data.size() - done;
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!WriteFile(win::asHandle(h), data.data() + done, chunk, &n, nullptr)) {
      return fail("write: " + win::lastErrorText());
    }
    if (n == 0) return fail("write: nothing written");
    done += n;
  }
  return done;
}

}  // namespace vidlark::platform
