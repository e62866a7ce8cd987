#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <utility>
#include <vector>

#include "core/files.h"
#include "core/system.h"
#include "core/utf16_windows.h"

namespace vorna::files {
namespace fs = std::filesystem;

namespace {

Error errorFor(DWORD code) {
  // Either the file itself or a folder on its path is missing; both count as not found, like
  // ENOENT on POSIX.
  const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return Error(detail::windowsErrorText(code), missing ? ErrorKind::NotFound : ErrorKind::Io);
}

Error lastError() { return errorFor(GetLastError()); }

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr DWORD kChunk = 1u << 20;

}  // namespace

Result<File> File::Open(const fs::path& path, Access access, fs::perms) {
  DWORD desired = 0, disposition = 0;
  switch (access) {
    case Access::Read:
      desired = GENERIC_READ;
      disposition = OPEN_EXISTING;
      break;
    case Access::Write:
      desired = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case Access::Append:
      desired = FILE_APPEND_DATA | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      break;
    case Access::CreateNew:
      desired = GENERIC_WRITE;
      disposition = CREATE_NEW;
      break;
  }
  // Readers may share the file, and it may be renamed or removed while open, as on POSIX; a file
  // another program holds without sharing fails here with a sharing violation, never overwritten.
  HANDLE h = CreateFileW(path.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    return fail(Error(detail::windowsErrorText(ERROR_FILE_EXISTS), ErrorKind::Unavailable));
  }
  if (h == INVALID_HANDLE_VALUE) return fail(lastError());
  return File(reinterpret_cast<std::intptr_t>(h));
}

Result<std::size_t> File::read(char* into, std::size_t size) {
  DWORD got = 0;
  // Clamp before the cast: 5 GiB cut to 32 bits would ask for 1 GiB. A caller wanting more than 1
  // MiB must call again.
  const DWORD want = size > kChunk ? kChunk : static_cast<DWORD>(size);
  if (!ReadFile(handleOf(handle_), into, want, &got, nullptr)) {
    // A pipe whose writer has closed reports an error rather than zero bytes; treat it as the end
    // of the data.
    if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(lastError());
  }
  return static_cast<std::size_t>(got);
}

Result<void> File::WriteAll(std::string_view data) {
  while (!data.empty()) {
    const DWORD want = data.size() > kChunk ? kChunk : static_cast<DWORD>(data.size());
    DWORD put = 0;
    if (!WriteFile(handleOf(handle_), data.data(), want, &put, nullptr)) return fail(lastError());
    data.remove_prefix(put);
  }
  return {};
}

// Access on Windows is the folder's ACL: the user's profile is theirs alone already.
Result<void> File::SetPermissions(fs::perms) { return {}; }

Result<void> File::Sync() {
  if (!FlushFileBuffers(handleOf(handle_))) return fail(lastError());
  return {};
}

Result<void> File::Close() {
  if (!IsOpen()) return {};
  if (!CloseHandle(handleOf(std::exchange(handle_, kNoHandle)))) return fail(lastError());
  return {};
}

Result<void> File::CopyFrom(File& from) {
  std::vector<char> buf(kChunk);
  while (true) {
    auto n = from.read(buf.data(), buf.size());
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    if (auto w = WriteAll(std::string_view(buf.data(), *n)); !w) return w;
  }
}

Result<std::FILE*> File::ReleaseToStdio(const char* mode) {
  const std::string_view m(mode);
  const int flags = _O_BINARY | (m.starts_with("a") ? _O_APPEND : 0);
  const int fd = _open_osfhandle(handle_, flags);
  if (fd < 0) return fail("no C runtime descriptor for the file", ErrorKind::Io);
  handle_ = kNoHandle;  // owned by the descriptor now
  // Binary: lines end in "\n" as on every other system, not "\r\n".
  std::FILE* stream = _fdopen(fd, (std::string(m) + "b").c_str());
  if (stream == nullptr) {
    _close(fd);
    return fail("no C runtime stream for the file", ErrorKind::Io);
  }
  return stream;
}

Result<void> replaceFile(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(lastError());
  return {};
}

// MOVEFILE_WRITE_THROUGH has already made the rename durable.
void syncDirectory(const fs::path&) {}

Result<FileStamp> stamp(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return fail(lastError());
  ULARGE_INTEGER written;
  written.LowPart = data.ftLastWriteTime.dwLowDateTime;
  written.HighPart = data.ftLastWriteTime.dwHighDateTime;
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000;  // 1970-01-01 in 100 ns since 1601
  const auto seconds = static_cast<std::int64_t>(written.QuadPart / kTicksPerSecond) -
                       static_cast<std::int64_t>(kUnixEpochTicks / kTicksPerSecond);
  const auto size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                              data.nFileSizeLow);
  return FileStamp{seconds, size};
}

Result<void> makeDirs(const fs::path& path, fs::perms) {
  fs::path acc;
  for (const auto& part : path) {
    acc /= part;
    // For C:\a\b the first steps are C: and C:\, which cannot be created.
    if (acc == acc.root_path() || acc == acc.root_name()) continue;
    if (CreateDirectoryW(acc.c_str(), nullptr)) continue;
    // Save the code now: the attribute query below may replace it.
    const DWORD err = GetLastError();
    // A share root or a folder that exists answers "access denied" as often as "already exists".
    const DWORD attributes = GetFileAttributesW(acc.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (err == ERROR_ALREADY_EXISTS) return fail("mkdir " + utf8FromPath(acc) + ": not a directory", ErrorKind::Io);
    return fail("mkdir " + utf8FromPath(acc) + ": " + detail::windowsErrorText(err), ErrorKind::Io);
  }
  return {};
}

Result<fs::path> homeDir() {
  const auto home = system::environmentVariable("USERPROFILE");
  if (!home || home->empty()) return fail("%userprofile% is not defined", ErrorKind::NotFound);
  return pathFromUtf8(*home);
}

}  // namespace vorna::files
