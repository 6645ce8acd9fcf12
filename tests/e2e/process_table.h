// What /proc says about the door and its children, for tests that check
// that nothing outlives a playback or the door itself. Linux only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vidlark::testing {

/// A file of /proc/<pid>, or "" when the process is gone. A process that
/// exits between open and read makes the read fail with ESRCH, which
/// libstdc++'s filebuf throws as ios_failure even with exceptions off.
inline std::string readProc(int pid, const char* what) {
  std::string out;
  try {
    std::ifstream f("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    out.clear();
  }
  return out;
}

/// State letter and parent of a process, or ('\0', 0) when it is gone.
inline std::pair<char, int> stateAndParent(int pid) {
  std::string s = readProc(pid, "stat");
  auto close = s.rfind(')');
  if (close == std::string::npos || close + 4 > s.size()) return {'\0', 0};
  return {s[close + 2], std::atoi(s.c_str() + close + 4)};
}

/// Running, sleeping or stopped; not gone and not a zombie.
inline bool alive(int pid) {
  char st = stateAndParent(pid).first;
  return st != '\0' && st != 'Z' && st != 'X';
}

struct Child {
  int pid;
  std::string comm;
  std::string cmdline;  ///< arguments joined with spaces
};

/// The live children of parent.
inline std::vector<Child> childrenOf(int parent) {
  std::vector<Child> v;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    int pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0 || stateAndParent(pid).second != parent || !alive(pid)) continue;
    std::string comm = readProc(pid, "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    std::string cmd = readProc(pid, "cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    v.push_back({pid, comm, cmd});
  }
  return v;
}

/// The children of pid and theirs (yt-dlp may start tools of its own).
inline std::vector<int> descendantsOf(int pid) {
  std::vector<int> all;
  for (const Child& c : childrenOf(pid)) {
    all.push_back(c.pid);
    for (int d : descendantsOf(c.pid)) all.push_back(d);
  }
  return all;
}

/// Open descriptors of a process.
inline int openDescriptors(int pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

/// Threads of a process.
inline int threadCount(int pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

/// Resident size in kB (VmRSS), 0 when unknown.
/// A field of /proc/<pid>/status in kB: VmRSS, or its parts RssAnon (heap
/// and stacks), RssFile (the program's and libraries' pages read in).
inline long residentKB(int pid, std::string_view field = "VmRSS") {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
  return 0;
}

/// Names in dir that start with "vidlark-" (the door's work directories).
inline std::vector<std::string> workEntries(const std::string& dir) {
  std::vector<std::string> v;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with("vidlark-")) v.push_back(e.path().filename().string());
  return v;
}

/// Polls pred until it holds; false after timeout.
template <class Pred>
bool eventually(Pred pred, std::chrono::steady_clock::duration timeout = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace vidlark::testing
