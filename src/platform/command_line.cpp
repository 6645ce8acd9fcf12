#include "platform/command_line.h"

namespace vidlark::platform {

std::string quoteWindowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a quote: 2n+1 of them give n and a quote.
    if (c == '"') out.append(backslashes * 2 + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote, 2n backslashes give n.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

Result<std::string> windowsCommandLine(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("no program given");
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) return fail("argument holds a NUL byte");
  }
  const std::string& prog = argv[0];
  if (prog.find('"') != std::string::npos) return fail("program name holds a double quote");
  std::string line = prog.empty() || prog.find_first_of(" \t") != std::string::npos ? "\"" + prog + "\"" : prog;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    line += ' ';
    line += quoteWindowsArg(argv[i]);
  }
  return line;
}

}  // namespace vidlark::platform
