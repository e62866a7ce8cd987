/*
 * Holds an exclusive flock through an open descriptor, from a successful TryAcquire until Release
 * or destruction; the file itself stays on disk.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "platform/file_lock.h"

namespace vorna::platform {

Result<FileLock::Outcome> FileLock::TryAcquire(const std::filesystem::path& path, std::unique_ptr<FileLock>& out) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail("open " + path.string() + ": " + files::systemErrorText(errno), ErrorKind::Io);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Outcome::HeldElsewhere;
    return fail("lock " + path.string() + ": " + files::systemErrorText(err), ErrorKind::Io);
  }
  out.reset(new FileLock());
  out->handle_ = fd;
  return Outcome::Acquired;
}

void FileLock::Release() {
  if (handle_ >= 0) {
    ::flock(static_cast<int>(handle_), LOCK_UN);
    ::close(static_cast<int>(handle_));
    // Marks the lock as released, so the destructor does not close a descriptor number that may
    // have been reused.
    handle_ = -1;
  }
}

FileLock::~FileLock() { Release(); }

}  // namespace vorna::platform
