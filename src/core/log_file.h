#pragma once
// The log file, moved aside when it grows past a size so that it never fills the disk: "vorna.log"
// becomes "vorna.log.1", the older ones move one number up, and the oldest beyond `keep` goes.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/error.h"

namespace vorna::log {

class RotatingFile {
 public:
  struct Limits {
    std::uintmax_t maxBytes = 10 * 1024 * 1024;
    int keep = 3;  // old files kept beside the current one
  };

  // Opens (creating with mode 0644, appending) the file at `path`.
  static Result<std::unique_ptr<RotatingFile>> Open(std::filesystem::path path, Limits limits);
  static Result<std::unique_ptr<RotatingFile>> Open(std::filesystem::path path) {
    return Open(std::move(path), Limits{});
  }
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Writes one whole line, first moving the file aside when the line would take it past the
  // limit. A line longer than the limit is still written whole, into a fresh file.
  void Write(std::string_view line);

  const std::filesystem::path& Path() const { return path_; }

 private:
  RotatingFile(std::filesystem::path path, Limits limits) : path_(std::move(path)), limits_(limits) {}
  Result<void> open();
  void rotate();

  std::filesystem::path path_;
  Limits limits_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

}  // namespace vorna::log
