#pragma once
// File helpers shared by every module that persists something. Paths are UTF-8 inside the
// program; the operating-system side of each helper lives in files_posix.cpp / files_windows.cpp.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vorna::files {

// A path from UTF-8 text and back. A plain std::string would be read in the Windows ANSI code
// page, which cannot hold a user name such as "Jürgen Ø".
std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8FromPath(const std::filesystem::path& path);

// An open file; closes on destruction. Errors carry the system's text only, so callers say what
// they were doing ("open x: <text>") the way the rest of the log reads.
class File {
 public:
  enum class Access {
    Read,       // existing file, read only
    Write,      // created or truncated, write only
    Append,     // created if missing, every write at the end
    CreateNew,  // created, write only; fails with ErrorKind::Unavailable when the name is taken
  };

  // `mode` applies to a newly created file (the umask still narrows it on POSIX).
  static Result<File> Open(const std::filesystem::path& path, Access access,
                           std::filesystem::perms mode = std::filesystem::perms(0644));

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return handle_ != kNoHandle; }

  // Up to `size` bytes; 0 at the end of the file.
  Result<std::size_t> read(char* into, std::size_t size);
  Result<void> WriteAll(std::string_view data);
  // Sets the permission bits exactly, whatever the umask did at creation. Windows has no such
  // bits; there the call does nothing.
  Result<void> SetPermissions(std::filesystem::perms mode);
  // The written bytes on disk.
  Result<void> Sync();
  Result<void> Close();
  // The rest of `from` appended to this file; the system copies without passing the bytes
  // through this process where it can.
  Result<void> CopyFrom(File& from);
  // Hands the open file to C stdio (mode "a" or "w"); this object is empty afterwards.
  Result<std::FILE*> ReleaseToStdio(const char* mode);

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = kNoHandle;
};

// Renames `from` over `to` in one step: a reader sees the old or the new file, never neither.
Result<void> replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a rename inside `dir` durable where the file system needs to be told.
void syncDirectory(const std::filesystem::path& dir);

struct FileStamp {
  std::int64_t modifiedUnixSeconds = 0;
  std::int64_t size = 0;
};
Result<FileStamp> stamp(const std::filesystem::path& path);

// Writes `data` to a temporary file beside `path`, flushes it to disk and renames it over `path`,
// so a reader sees either the old or the new content, never a torn one.
Result<void> writeAtomic(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms mode = std::filesystem::perms(0644));

Result<std::string> readAll(const std::filesystem::path& path);

// Creates the directory and its missing parents with the given mode.
Result<void> makeDirs(const std::filesystem::path& path, std::filesystem::perms mode = std::filesystem::perms(0755));

// The user's home directory.
Result<std::filesystem::path> homeDir();

// "open x: no such file or directory"-style text for an errno value.
std::string systemErrorText(int err);

}  // namespace vorna::files
