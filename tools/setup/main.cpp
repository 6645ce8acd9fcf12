// vidlark-setup: installs yt-dlp, QuickJS and a yt-dlp.conf beside itself on
// Windows; on Linux into ~/.local/bin, or the directory named as its argument.
#include <cstdio>

#include "base/io.h"
#include "driver.h"
#include "files.h"
#include "host.h"
#include "http_client.h"
#include "installer.h"
#include "platform/paths.h"
#include "settings.h"
#include "windows_version.h"

namespace {

// Carries the text of the driver and the installer to standard output, and reports a short write
// as an error instead of a smaller count.
class StdoutWriter final : public vidlark::Writer {
 public:
  vidlark::Result<std::size_t> write(std::span<const std::uint8_t> data) override {
    std::size_t n = std::fwrite(data.data(), 1, data.size(), stdout);
    // Flushing after each write shows progress at once, and also the "Press Enter to exit... "
    // prompt, which has no newline to push it out of a line buffer.
    std::fflush(stdout);
    if (n != data.size()) return vidlark::fail("write to standard output failed");
    return n;
  }
};

// Drops everything up to the end of the line. End of input also ends the loop, so a closed
// standard input does not hang the program; c is an int so that EOF differs from every character.
void readOneLine() {
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
}

}  // namespace

// Builds the real installer and hands its steps to SetupDriver as callbacks. Several of these
// refer to out, installer and machine by reference, so those locals must outlive run().
int main(int argc, char** argv) {
  using namespace vidlark::setup;
  prepareConsole();
  StdoutWriter out;
  auto http = setupHTTPClient();
  ReleaseSources sources{effectiveAPIBase(vidlark::platform::getEnv(kAPIBaseEnv)), win7YtDlpRepo};
  Installer installer(*http, out, sources, [](const std::string& program) {
    return runForOutput(program, {"--version"});
  });

  DriverDeps deps;
  deps.out = &out;
  deps.waitForEnter = readOneLine;
  deps.selfPath = selfPath;
  deps.changeDir = changeDir;
  deps.detectWin7 = detectWin7;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  deps.installYtDlp = [&](const std::string& dir, bool win7) { return installer.installYtDlp(dir, win7); };
  deps.installQuickJS = [&](const std::string& dir) { return installer.installQuickJS(dir); };
  deps.writeYtDlpConf = [&](const std::string& dir, bool win7) { return writeYtDlpConf(out, dir, win7); };
#else
  const std::string machine = machineName();
  std::optional<std::string> given;
  if (argc > 1) given = argv[1];
  // Only the argument is captured here. The directory is worked out and created when the driver
  // calls this, so that the driver can print a failure as its own fatal message.
  deps.linuxInstallDir = [given] { return linuxInstallDir(given); };
  deps.machine = [machine] { return machine; };
  // The unnamed bool is the Windows 7 flag, which has no meaning here; the machine name selects
  // the build instead.
  deps.installYtDlp = [&](const std::string& dir, bool) { return installer.installYtDlpLinux(dir, machine); };
  deps.installQuickJS = [&](const std::string& dir) { return installer.installQuickJSLinux(dir, machine); };
  deps.writeYtDlpConf = [&](const std::string& dir, bool) { return writeYtDlpConfLinux(out, dir, machine); };
#endif
  return SetupDriver(std::move(deps)).run();
}
