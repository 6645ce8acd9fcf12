// Control-sequence bodies that may be SGR mouse reports. An accepted body must
// read back as its own numbers written in decimal.
#include <string>

#include "fuzz_io.h"
#include "term/mouse.h"

using namespace vidlark;

namespace {
std::string_view withoutLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// body with leading zeros dropped from every number.
std::string normalised(std::string_view body) {
  std::string out;
  std::size_t i = 0;
  while (i < body.size()) {
    if (body[i] >= '0' && body[i] <= '9') {
      std::size_t j = i;
      while (j < body.size() && body[j] >= '0' && body[j] <= '9') ++j;
      out += withoutLeadingZeros(body.substr(i, j - i));
      i = j;
    } else {
      out += body[i++];
    }
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto m = term::parseSGRMouse(body);
  if (!m) return 0;
  fuzz::check(m->button >= 0 && m->column >= 0 && m->row >= 0);
  std::string written = "<" + std::to_string(m->button) + ";" + std::to_string(m->column) + ";" +
                        std::to_string(m->row) + (m->pressed ? "M" : "m");
  fuzz::check(written == normalised(body));
  int dir = term::channelButtonAt(*m);
  fuzz::check(dir >= 0 && dir <= 2);
  return 0;
}
