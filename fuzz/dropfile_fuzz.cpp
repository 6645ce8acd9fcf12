// Dropfile bytes as a BBS wrote them, read through the file-name dispatch and
// the line splitter. Numbers are checked against a wide-integer reading; the
// texts come out as the screen's filter makes them, printable ASCII only.
#include <cstdio>
#include <limits>
#include <string>

#include "base/ascii.h"
#include "bbs/dropfile.h"
#include "fuzz_io.h"
#include "platform/paths.h"

using namespace vidlark;

namespace {

// The expected value of a number line: [+-]?[0-9]+ clamped to 32 bits, else 0.
std::int32_t expectedNumber(std::string_view s) {
  std::string_view d = s;
  bool neg = false;
  if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
    neg = d[0] == '-';
    d.remove_prefix(1);
  }
  if (d.empty()) return 0;
  // The wide type and the 2^40 cap keep a digit run of any length from overflowing, while the loop
  // still looks at each remaining character, so a late non-digit gives 0. Fourteen nines stop
  // growing at 9999999999999, which is still far beyond 32 bits and clamps to 2147483647.
  __int128 v = 0;
  for (char c : d) {
    if (c < '0' || c > '9') return 0;
    if (v < (static_cast<__int128>(1) << 40)) v = v * 10 + (c - '0');
  }
  // The sign goes on before the clamp, so "-2147483648" keeps its exact value.
  if (neg) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

const std::string& scratchDir() {
  // Never destroyed: the exit handler that removes it runs after static destructors.
  static const std::string* dir = [] {
    auto made = platform::makeTempDir("vidlark-fuzz-*");
    if (!made) fuzz::violated();
    auto* d = new std::string(*made);
    std::atexit([] { (void)platform::removeAll(scratchDir()); });
    return d;
  }();
  return *dir;
}

bool writeFile(const std::string& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write; it
  // also reports bytes that fail to leave the buffer.
  return std::fclose(f) == 0 && ok;
}

// A missing line reads as empty, which expectedNumber turns into 0, so a short dropfile still has
// defined expectations.
std::string line(const std::vector<std::string>& lines, std::size_t i) { return i < lines.size() ? lines[i] : ""; }

// What the screen may draw: printable ASCII without a blank at either end.
bool printable(const std::string& s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7e) return false;
  return s.empty() || (s.front() != ' ' && s.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto lines = bbs::splitDropfileLines(text);
  if (lines) {
    for (const auto& l : *lines) {
      fuzz::check(l.size() <= bbs::kMaxDropfileLine);
      fuzz::check(l.find('\n') == std::string::npos);
      fuzz::check(l.empty() || l.back() != '\r');
      fuzz::check(bbs::parseDropfileNumber(l) == expectedNumber(l));
    }
  }

  for (const char* name : {"door32.sys", "DOOR.SYS", "caller.txt"}) {
    std::string path = platform::joinPath(scratchDir(), name);
    if (!writeFile(path, text)) fuzz::violated();
    auto u = bbs::loadDropfile(path);
    fuzz::check(u.has_value() == lines.has_value());
    if (!u || !lines) continue;
    fuzz::check(printable(u->handle) && printable(u->realName) && printable(u->bbsID));
    // A name that says neither: the content decides.
    const bool doorSys = std::string_view(name) == "DOOR.SYS" ||
                         (std::string_view(name) == "caller.txt" && bbs::kindByContent(*lines) == bbs::DropfileKind::doorSys);
    if (doorSys) {
      fuzz::check(u->handle == asciiOnly(line(*lines, 9)) && u->realName == u->handle);
      fuzz::check(u->secLevel == expectedNumber(line(*lines, 14)) && u->nodeNumber == 1);
    } else {
      fuzz::check(u->handle == asciiOnly(line(*lines, 6)) && u->bbsID == asciiOnly(line(*lines, 3)));
      fuzz::check(u->realName == asciiOnly(line(*lines, 5)));
      fuzz::check(u->commType == expectedNumber(line(*lines, 0)));
      fuzz::check(u->nodeNumber == expectedNumber(line(*lines, 10)));
    }
  }
  return 0;
}
