#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/system.h"

namespace vorna::files {
namespace fs = std::filesystem;

namespace {

Error lastError() {
  // Copy errno first: building the text may call functions that change it.
  const int err = errno;
  return Error(systemErrorText(err), err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
}

int fdOf(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

Result<File> File::Open(const fs::path& path, Access access, fs::perms mode) {
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::Read:
      flags |= O_RDONLY;
      break;
    case Access::Write:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case Access::Append:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    case Access::CreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
  }
  const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0 && errno == EEXIST) return fail(Error(systemErrorText(EEXIST), ErrorKind::Unavailable));
  if (fd < 0) return fail(lastError());
  return File(fd);
}

Result<std::size_t> File::read(char* into, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(fdOf(handle_), into, size);
    // Zero means the end of the file, and fewer bytes than asked is not an error.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(lastError());
  }
}

Result<void> File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fdOf(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(lastError());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> File::SetPermissions(fs::perms mode) {
  if (::fchmod(fdOf(handle_), static_cast<mode_t>(mode)) != 0) return fail(lastError());
  return {};
}

Result<void> File::Sync() {
  if (::fsync(fdOf(handle_)) != 0) return fail(lastError());
  return {};
}

Result<void> File::Close() {
  if (!IsOpen()) return {};
  const int fd = fdOf(std::exchange(handle_, kNoHandle));
  if (::close(fd) != 0) return fail(lastError());
  return {};
}

Result<void> File::CopyFrom(File& from) {
  bool kernelCopy = true;
  std::vector<char> buf;
  while (true) {
    if (kernelCopy) {
      const ssize_t n = ::copy_file_range(fdOf(from.handle_), nullptr, fdOf(handle_), nullptr, std::size_t{1} << 30, 0);
      if (n == 0) return {};
      if (n > 0) continue;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return fail(lastError());
      kernelCopy = false;  // not across these file systems: copy through a buffer instead
    }
    buf.resize(std::size_t{1} << 20);
    auto n = from.read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    if (auto w = WriteAll(std::string_view(buf.data(), *n)); !w) return w;
  }
}

Result<std::FILE*> File::ReleaseToStdio(const char* mode) {
  std::FILE* stream = ::fdopen(fdOf(handle_), mode);
  if (stream == nullptr) return fail(lastError());
  handle_ = kNoHandle;
  return stream;
}

Result<void> replaceFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(lastError());
  return {};
}

void syncDirectory(const fs::path& dir) {
  if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

Result<FileStamp> stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(lastError());
  return FileStamp{static_cast<std::int64_t>(st.st_mtime), static_cast<std::int64_t>(st.st_size)};
}

Result<void> makeDirs(const fs::path& path, fs::perms mode) {
  fs::path acc;
  for (const auto& part : path) {
    // For a/b/c this tries a, then a/b, then a/b/c.
    acc /= part;
    if (acc == acc.root_path()) continue;
    if (::mkdir(acc.c_str(), static_cast<mode_t>(mode)) != 0) {
      const int err = errno;
      if (err == EEXIST) {
        struct stat st {};
        // An existing folder, or a link to one, is fine, also when another process made it a
        // moment ago.
        if (::stat(acc.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return fail("mkdir " + utf8FromPath(acc) + ": not a directory", ErrorKind::Io);
      }
      return fail("mkdir " + utf8FromPath(acc) + ": " + systemErrorText(err), ErrorKind::Io);
    }
  }
  return {};
}

Result<fs::path> homeDir() {
  const auto home = system::environmentVariable("HOME");
  if (!home || home->empty()) return fail("$HOME is not defined", ErrorKind::NotFound);
  return pathFromUtf8(*home);
}

}  // namespace vorna::files
