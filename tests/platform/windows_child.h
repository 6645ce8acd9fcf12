// The Windows test child (windows_child_main.cpp): where it is and how to run it.
#pragma once

#ifdef _WIN32
#include <string>
#include <vector>

#include "platform/process.h"

namespace vidlark::testing {

/// The child's path as Windows sees it: wine maps the host's / to drive Z:.
inline std::string testChildPath() {
  std::string p = VIDLARK_TEST_CHILD_BIN;
  if (!p.empty() && p.front() == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

/// argv for the child: its path, then args.
inline std::vector<std::string> childArgv(std::vector<std::string> args) {
  args.insert(args.begin(), testChildPath());
  return args;
}

/// The child's way of printing a list of arguments: each one's bytes in hex, in brackets.
inline std::string hexArgs(const std::vector<std::string>& args) {
  static const char digits[] = "0123456789abcdef";
  std::string line;
  for (const auto& a : args) {
    line += '[';
    for (unsigned char c : a) {
      line += digits[c >> 4];
      line += digits[c & 15];
    }
    line += ']';
  }
  return line;
}

}  // namespace vidlark::testing
#endif
