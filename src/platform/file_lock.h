#pragma once
// Exclusive, non-blocking lock on a file: one connector per data directory.

#include <filesystem>
#include <memory>

#include "core/error.h"

namespace vorna::platform {

class FileLock {
 public:
  enum class Outcome { Acquired, HeldElsewhere };

  // Creates the file if missing and tries to lock it without waiting. An error means the file
  // could not be created or locked for another reason than a competing holder.
  static Result<Outcome> TryAcquire(const std::filesystem::path& path, std::unique_ptr<FileLock>& out);

  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  void Release();

 private:
  FileLock() = default;
  intptr_t handle_ = -1;
};

}  // namespace vorna::platform
