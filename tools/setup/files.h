// The few file-system and process operations of the installer, behind one
// header with a POSIX and a Windows file. Paths are UTF-8 on both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vidlark::setup {

/// A file open for writing; move-only, closed by its destructor.
class OutFile {
 public:
  OutFile() = default;
  OutFile(std::intptr_t h, std::string path) : h_(h), path_(std::move(path)) {}
  OutFile(OutFile&& o) noexcept : h_(o.h_), path_(std::move(o.path_)) { o.h_ = -1; }
  OutFile& operator=(OutFile&& o) noexcept {
    if (this != &o) {
      close();
      h_ = o.h_;
      path_ = std::move(o.path_);
      o.h_ = -1;
    }
    return *this;
  }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile() { close(); }

  /// Writes all of data. Error: "write <path>: <reason>".
  Status write(std::string_view data);
  /// Closes the file; a failure to close is not reported.
  void close();

 private:
  std::intptr_t h_ = -1;
  std::string path_;
};

/// Creates path or truncates an existing file, for writing. mode is the POSIX
/// permission before the umask (not used on Windows). Error: "open <path>: <reason>".
Result<OutFile> createFile(const std::string& path, unsigned mode);
/// Renames from to to, replacing an existing to in one step.
Status replaceFile(const std::string& from, const std::string& to);
/// Deletes the file at path.
Status removeFile(const std::string& path);
/// True when a file-status query on path succeeds (any kind of file).
bool fileExists(const std::string& path);
/// Adds execute permission wherever read permission is set (POSIX); nothing on Windows.
Status makeExecutable(const std::string& path);
/// Makes dir the working directory; the error is the system's reason alone.
Status changeDir(const std::string& dir);
/// Full path of the running program.
Result<std::string> selfPath();
/// Runs program with args (no shell, standard input empty, standard error
/// discarded) and returns its standard output. Fails when it cannot be started
/// or ends with a non-zero status ("exit status N").
Result<std::string> runForOutput(const std::string& program, const std::vector<std::string>& args);
/// Makes the console show the program's UTF-8 text and keeps "\n" as one byte
/// on Windows; nothing elsewhere.
void prepareConsole();

}  // namespace vidlark::setup
