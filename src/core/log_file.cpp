/*
 * Appends lines to a file while keeping a running size, and shifts the numbered old files along
 * when the next line would pass the limit. Open, rotate and Write all reach the disk through open,
 * which sets both file_ and size_. A null file_ means there is no open stream, and Write then
 * tries to open one again.
 */
#include "core/log_file.h"

#include <fmt/format.h>

#include <system_error>

#include "core/files.h"

namespace vorna::log {
namespace fs = std::filesystem;

namespace {

fs::path numbered(fs::path p, int n) {
  p += "." + std::to_string(n);
  return p;
}

}  // namespace

Result<std::unique_ptr<RotatingFile>> RotatingFile::Open(fs::path path, Limits limits) {
  std::unique_ptr<RotatingFile> f(new RotatingFile(std::move(path), limits));
  if (auto r = f->open(); !r) return fail(r.error());
  return f;
}

RotatingFile::~RotatingFile() {
  if (file_) std::fclose(file_);
}

Result<void> RotatingFile::open() {
  std::error_code ec;
  // Must be asked before opening, which creates the file. An existing file keeps the permissions
  // it has.
  const bool existed = fs::exists(path_, ec);
  auto opened = files::File::Open(path_, files::File::Access::Append);
  if (!opened) return fail(wrap(fmt::format("open {}", files::utf8FromPath(path_)), opened.error()));
  auto stream = opened->ReleaseToStdio("a");
  if (!stream) return fail(wrap(fmt::format("open {}", files::utf8FromPath(path_)), stream.error()));
  file_ = *stream;
  if (!existed) {
    fs::permissions(
        path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, ec);
  }
  // Text left from an earlier run counts towards the limit.
  size_ = fs::file_size(path_, ec);
  if (ec) size_ = 0;
  return {};
}

void RotatingFile::rotate() {
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  fs::remove(numbered(path_, limits_.keep), ec);
  // Runs from the highest number down so each name is free before it is taken: with keep = 3, .3
  // is removed, .2 becomes .3, then .1 becomes .2.
  for (int n = limits_.keep - 1; n >= 1; --n) fs::rename(numbered(path_, n), numbered(path_, n + 1), ec);
  if (limits_.keep >= 1) {
    fs::rename(path_, numbered(path_, 1), ec);
  } else {
    fs::remove(path_, ec);
  }
  // When the file could not be moved aside it is appended to as before: a log that grows is
  // better than lines that vanish.
  if (!open()) file_ = nullptr;
}

void RotatingFile::Write(std::string_view line) {
  // With a limit of 100 and 90 bytes written, a 10-byte line still fits and an 11-byte line
  // rotates first. An empty file is never rotated.
  if (file_ && size_ > 0 && size_ + line.size() > limits_.maxBytes) rotate();
  if (!file_) {
    // The line is dropped if this fails, and the next call tries again.
    if (!open()) return;
  }
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += line.size();
}

}  // namespace vorna::log
