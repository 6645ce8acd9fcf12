/*
 * Splits and joins path text, reads the environment, and makes and removes temporary directories.
 * Paths travel as strings, and most filesystem calls get them through u8Path. makeTempDir creates
 * a directory under tempDir and enters it in a set guarded by a mutex; removeAll takes it out once
 * the tree is gone, and removeLiveTempDirs deletes what the set still holds.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>

#include "base/text.h"

namespace vidlark::platform {

namespace fs = std::filesystem;

namespace {
// Directories made by makeTempDir and not yet removed: an exit on a signal
// skips the destructors that would remove them.
std::mutex liveTempDirsMu;
// Callers hold liveTempDirsMu for as long as they use the returned reference, which is to the
// shared set itself.
std::set<std::string>& liveTempDirs() {
  static auto* s = new std::set<std::string>;  // never destroyed: used until _exit
  return *s;
}
}  // namespace

namespace {
// A path from UTF-8 text. A plain std::string would be read in the C
// runtime's code page on Windows, which mangles non-ASCII names.
fs::path u8Path(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }
}  // namespace

#ifndef _WIN32
// The Windows forms of tempDir and getEnv go through the wide API and sit in
// windows/paths_windows.cpp.
std::string tempDir() {
  std::error_code ec;
  auto p = fs::temp_directory_path(ec);
  // The lookup fails when the configured directory does not exist or is no directory.
  if (ec || p.empty()) return "/tmp";
  // Trailing slashes go, so "/var/tmp/" gives "/var/tmp", but a lone "/" stays.
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}
#endif

bool fileStatusOk(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  // status follows symbolic links, so a link whose target is gone gives false.
  auto st = fs::status(u8Path(path), ec);
  return !ec && st.type() != fs::file_type::not_found;
}

std::string joinPath(std::string_view a, std::string_view b) {
  // Without this an empty a would turn the relative name "x" into "/x", and back() below needs a
  // non-empty string.
  if (a.empty()) return std::string(b);
  std::string out(a);
#ifdef _WIN32
  if (out.back() != '\\' && out.back() != '/') out += '\\';
#else
  if (out.back() != '/') out += '/';
#endif
  out += b;
  return out;
}

namespace {
bool isSep(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}
}  // namespace

// "/a//b" gives "/a", "/b" gives "/", and "b" gives ".". A trailing separator ends an empty last
// element, so "a/b/" gives "a/b" here while baseName gives "b".
std::string dirName(std::string_view path) {
  auto i = path.size();
  while (i > 0 && !isSep(path[i - 1])) --i;
  if (i == 0) return ".";
  while (i > 1 && isSep(path[i - 1])) --i;
  return std::string(path.substr(0, i));
}

std::string baseName(std::string_view path) {
  while (path.size() > 1 && isSep(path.back())) path.remove_suffix(1);
  // For a path of separators alone, one is left and the result is empty.
  auto i = path.size();
  while (i > 0 && !isSep(path[i - 1])) --i;
  return std::string(path.substr(i));
}

Result<std::string> makeTempDir(std::string_view pattern) {
  static const char alnum[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device rd;
  std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  auto star = pattern.rfind('*');
  std::string base = tempDir();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string rnd;
    // 36 is the length of alnum without its terminating NUL.
    for (int i = 0; i < 10; ++i) rnd += alnum[rng() % 36];
    // With "a*b*" the first star stays and the second is replaced; with no star the random part
    // goes at the end.
    std::string name = star == std::string_view::npos
                           ? std::string(pattern) + rnd
                           : std::string(pattern.substr(0, star)) + rnd + std::string(pattern.substr(star + 1));
    std::string full = joinPath(base, name);
    std::error_code ec;
    // True means that this call made the directory. An existing directory gives false with no
    // error, and the loop tries another name.
    if (fs::create_directory(u8Path(full), ec)) {
      fs::permissions(u8Path(full), fs::perms::owner_all, fs::perm_options::replace, ec);
      std::lock_guard lk(liveTempDirsMu);
      liveTempDirs().insert(full);
      return full;
    }
    // Any error but a taken name, such as a missing parent, would come back for the next name too,
    // so it ends the search.
    if (ec && ec != std::errc::file_exists) return fail(strf("mkdir %s: %s", full.c_str(), ec.message().c_str()));
  }
  return fail("mkdir: no free name for " + std::string(pattern));
}

Status removeAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(u8Path(path), ec);
  if (ec) return fail(strf("remove %s: %s", path.c_str(), ec.message().c_str()));
  std::lock_guard lk(liveTempDirsMu);
  // Reached after a successful removal, so a directory that could not be removed stays listed for
  // removeLiveTempDirs. The match is on the exact text: pass the string makeTempDir returned.
  liveTempDirs().erase(path);
  return {};
}

void removeLiveTempDirs() {
  std::lock_guard lk(liveTempDirsMu);
  for (const auto& dir : liveTempDirs()) {
    // The error is dropped so that one stubborn directory does not keep the others from being
    // removed.
    std::error_code ec;
    fs::remove_all(u8Path(dir), ec);
  }
  liveTempDirs().clear();
}

#ifndef _WIN32
std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to nothing is still set and gives an empty string, not nullopt.
  if (!v) return std::nullopt;
  return std::string(v);
}
#endif

}  // namespace vidlark::platform
