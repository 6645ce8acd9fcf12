// A Writer that keeps everything the installer shows, for the tests to read.
#pragma once

#include <span>
#include <string>

#include "base/io.h"

namespace vidlark::setup::testing {

class Capture : public Writer {
 public:
  Result<std::size_t> write(std::span<const std::uint8_t> d) override {
    text.append(reinterpret_cast<const char*>(d.data()), d.size());
    return d.size();
  }
  std::string text;
};

}  // namespace vidlark::setup::testing
