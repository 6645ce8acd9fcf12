// Stand-in for yt-dlp.exe in the Windows transcript test: answers "--version",
// or, built with FAKE_YTDLP_BROKEN, fails the way a build for a newer Windows does.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
#ifdef FAKE_YTDLP_BROKEN
  (void)argc;
  (void)argv;
  std::fputs("cannot run on this Windows\n", stderr);
  return 3;
#else
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("2025.06.30");
    return 0;
  }
  return 2;
#endif
}
