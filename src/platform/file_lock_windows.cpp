/*
 * Takes an exclusive lock on the first byte of a file, creating the file if absent, and holds it
 * through an open handle until Release or the destructor.
 */
#include <windows.h>

#include "core/files.h"
#include "platform/file_lock.h"
#include "platform/utf16_windows.h"

namespace vorna::platform {

Result<FileLock::Outcome> FileLock::TryAcquire(const std::filesystem::path& path, std::unique_ptr<FileLock>& out) {
  // Sharing read and write lets a second opener get past this call, so a lock already held shows
  // up at LockFileEx and not as a sharing violation.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return fail("open " + files::utf8FromPath(path) + ": " + detail::windowsErrorText(::GetLastError()), ErrorKind::Io);
  OVERLAPPED ov{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    // Saved before CloseHandle, which may overwrite the last error.
    DWORD err = ::GetLastError();
    ::CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION) return Outcome::HeldElsewhere;
    return fail("lock " + files::utf8FromPath(path) + ": " + detail::windowsErrorText(err), ErrorKind::Io);
  }
  out.reset(new FileLock());
  out->handle_ = reinterpret_cast<intptr_t>(h);
  return Outcome::Acquired;
}

void FileLock::Release() {
  if (handle_ != -1) {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    // Zero offset and length 1 must match the range that was locked.
    OVERLAPPED ov{};
    ::UnlockFileEx(h, 0, 1, 0, &ov);
    ::CloseHandle(h);
    // Makes a second Release, such as the destructor's after an explicit one, do nothing.
    handle_ = -1;
  }
}

FileLock::~FileLock() { Release(); }

}  // namespace vorna::platform
