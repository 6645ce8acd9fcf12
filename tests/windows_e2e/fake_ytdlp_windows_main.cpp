// A stand-in yt-dlp.exe for the socket end-to-end test. It answers the
// door's version query and a search with two canned hits, refuses anything
// else, and appends each run's arguments (one per line, then "---") to
// calls.txt in its own directory.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  dir.resize(dir.find_last_of(L'\\') + 1);
  std::ofstream calls(std::filesystem::path(dir + L"calls.txt"), std::ios::app | std::ios::binary);
  bool version = false, search = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    calls << a << '\n';
    version |= a == "--version";
    search |= a == "--flat-playlist";
  }
  calls << "---\n";
  calls.close();
  // Text-mode stdout ends lines with CR LF, as the real program's does on Windows.
  if (version) {
    std::printf("2099.01.01\n");
    return 0;
  }
  if (search) {
    std::printf("aaaaaaaaaaa\tFirst hit\t61\tSomeone\n");
    std::printf("bbbbbbbbbbb\tSecond hit\t212.7\tElse\n");
    return 0;
  }
  std::fprintf(stderr, "ERROR: the stand-in has no answer for this call\n");
  return 1;
}
