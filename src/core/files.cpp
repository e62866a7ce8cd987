#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace vorna::files {
namespace fs = std::filesystem;

std::string systemErrorText(int err) {
  std::string s = std::strerror(err);
  // Keep messages in the lower-case style of the rest of the log.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Result<void> writeAtomic(const fs::path& path, std::string_view data, fs::perms mode) {
  std::random_device rd;
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(rd() % 1000000);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail("open " + tmp.string() + ": " + systemErrorText(errno), ErrorKind::Io);
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail("write " + tmp.string() + ": " + systemErrorText(err), ErrorKind::Io);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::fchmod(fd, static_cast<mode_t>(mode));  // the umask must not widen or narrow what was asked
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("sync " + tmp.string() + ": " + systemErrorText(err), ErrorKind::Io);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail("rename " + tmp.string() + ": " + systemErrorText(err), ErrorKind::Io);
  }
  // Make the rename itself durable.
  if (int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
      dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    return fail("open " + path.string() + ": " + systemErrorText(err),
                err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fail("read " + path.string() + ": read error", ErrorKind::Io);
  return ss.str();
}

Result<void> makeDirs(const fs::path& path, fs::perms mode) {
  std::string current;
  fs::path acc;
  for (const auto& part : path) {
    acc /= part;
    if (acc == acc.root_path()) continue;
    if (::mkdir(acc.c_str(), static_cast<mode_t>(mode)) != 0) {
      int err = errno;
      if (err == EEXIST) {
        struct stat st{};
        if (::stat(acc.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return fail("mkdir " + acc.string() + ": not a directory", ErrorKind::Io);
      }
      return fail("mkdir " + acc.string() + ": " + systemErrorText(err), ErrorKind::Io);
    }
  }
  return {};
}

Result<fs::path> homeDir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("$HOME is not defined", ErrorKind::NotFound);
  return fs::path(home);
}

}  // namespace vorna::files
