/*
 * Implements the installer's file and process operations with POSIX calls, turning errno into the
 * error text. createFile() hands an open descriptor to an OutFile, which owns it until close() or
 * destruction; -1 marks one that holds none. Running other programs and finding this one's path
 * are left to the platform layer.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace vidlark::setup {

Status OutFile::write(std::string_view data) {
  if (h_ < 0) return fail(strf("write %s: file already closed", path_.c_str()));
  const char* p = data.data();
  std::size_t left = data.size();
  // write() may take only part of the data: if it accepts 4 of 10 bytes, the loop goes on with the
  // other 6. After an error, the bytes already written stay in the file.
  while (left > 0) {
    ssize_t n = ::write(static_cast<int>(h_), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(strf("write %s: %s", path_.c_str(), std::strerror(errno)));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

void OutFile::close() {
  if (h_ >= 0) ::close(static_cast<int>(h_));
  // Makes a second close(), such as the destructor's, do nothing; the number may by then belong to
  // another open file.
  h_ = -1;
}

Result<OutFile> createFile(const std::string& path, unsigned mode) {
  // O_CLOEXEC keeps the descriptor out of programs started while the file is open.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(strf("open %s: %s", path.c_str(), std::strerror(errno)));
  return OutFile(fd, path);
}

Status replaceFile(const std::string& from, const std::string& to) {
  // rename() works only within one file system, so from and to must share one.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(strf("rename %s %s: %s", from.c_str(), to.c_str(), std::strerror(errno)));
  }
  return {};
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(strf("remove %s: %s", path.c_str(), std::strerror(errno)));
  return {};
}

bool fileExists(const std::string& path) {
  struct stat st{};
  // stat() follows symbolic links, so a dangling link counts as missing.
  return ::stat(path.c_str(), &st) == 0;
}

Status makeExecutable(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return fail(strf("stat %s: %s", path.c_str(), std::strerror(errno)));
  // Drops the file-type bits and keeps the permissions. The lines below then turn 0644 into 0755
  // and 0600 into 0700.
  mode_t m = st.st_mode & 07777;
  if (m & S_IRUSR) m |= S_IXUSR;
  if (m & S_IRGRP) m |= S_IXGRP;
  if (m & S_IROTH) m |= S_IXOTH;
  if (::chmod(path.c_str(), m) != 0) return fail(strf("chmod %s: %s", path.c_str(), std::strerror(errno)));
  return {};
}

Status changeDir(const std::string& dir) {
  if (::chdir(dir.c_str()) != 0) return fail(std::strerror(errno));
  return {};
}

Result<std::string> selfPath() { return platform::executablePath(); }

Result<std::string> runForOutput(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = platform::runToEnd(argv);
  if (!r) return fail(r.error());
  // On a non-zero status, the output collected so far is dropped.
  if (!r->status.success()) return fail(r->status.describe());
  return std::move(r->out);
}

void prepareConsole() {}

}  // namespace vidlark::setup
