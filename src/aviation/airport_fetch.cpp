// Keeping airports.csv in the data directory current: fetched when missing or a week old, written
// through a temporary file so a failed or short transfer never replaces a good list.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "aviation/airport.h"
#include "core/files.h"
#include "http/client.h"

namespace vorna::aviation::airport {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinimumSize = 1000;  // anything shorter is an error page, not the list
constexpr auto kMaxAge = std::chrono::hours(24 * 7);

// "<target>.tmp": created when the first byte of the list arrives, and removed again unless it
// is renamed over the target.
class TempFile {
 public:
  explicit TempFile(fs::path path) : path_(std::move(path)) {
    ::unlink(path_.c_str());  // one left by a crash during an earlier fetch
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (onDisk_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  Result<void> write(std::string_view piece) {
    if (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd_ < 0) return fail("open " + path_.string() + ": " + files::systemErrorText(errno), ErrorKind::Io);
      onDisk_ = true;
    }
    while (!piece.empty()) {
      ssize_t n = ::write(fd_, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("write " + path_.string() + ": " + files::systemErrorText(errno), ErrorKind::Io);
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
      written_ += static_cast<std::size_t>(n);
    }
    return {};
  }

  // On disk before the rename, so a crash cannot leave a renamed but empty list.
  Result<void> close() {
    if (fd_ < 0) return {};
    int fd = std::exchange(fd_, -1);
    int err = ::fsync(fd) != 0 ? errno : 0;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) return fail("write " + path_.string() + ": " + files::systemErrorText(err), ErrorKind::Io);
    return {};
  }

  Result<void> renameTo(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) {
      return fail("rename " + path_.string() + " " + target.string() + ": " + files::systemErrorText(errno),
                  ErrorKind::Io);
    }
    onDisk_ = false;
    return {};
  }

  std::size_t written() const { return written_; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool onDisk_ = false;
  std::size_t written_ = 0;
};

Result<void> download(const fs::path& target, const FetchOptions& options) {
  if (auto made = files::makeDirs(target.parent_path().empty() ? fs::path(".") : target.parent_path()); !made) {
    return fail(made.error());
  }
  http::ClientOptions clientOptions;
  clientOptions.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout);
  http::Client client(clientOptions);

  fs::path tmpPath = target;
  tmpPath += ".tmp";
  TempFile tmp(tmpPath);
  http::Request req;
  req.url = options.url;
  req.sink = [&tmp](std::string_view piece) { return tmp.write(piece); };  // only a 200 answer's body

  auto res = client.Do(req);
  if (!res) return fail(res.error());
  if (res->status != 200) return fail(fmt::format("HTTP {} from {}", res->status, options.url), ErrorKind::Unavailable);
  if (auto closed = tmp.close(); !closed) return fail(closed.error());
  if (tmp.written() < kMinimumSize) {
    return fail(fmt::format("downloaded file too small ({} bytes)", tmp.written()), ErrorKind::Invalid);
  }
  return tmp.renameTo(target);
}

bool needsFetch(const fs::path& file) {
  std::error_code ec;
  auto modified = fs::last_write_time(file, ec);
  if (ec) return true;
  return fs::file_time_type::clock::now() - modified >= kMaxAge;
}

}  // namespace

Result<DB> LoadOrFetch(const fs::path& dataDir, const FetchOptions& options) {
  const fs::path file = dataDir / kFileName;
  if (needsFetch(file)) {
    if (auto fetched = download(file, options); !fetched) {
      std::error_code ec;
      // An older list is better than none; the next start tries again.
      if (!fs::exists(file, ec)) return fail(wrap("download airports", fetched.error()));
    }
  }

  std::ifstream in(file, std::ios::binary);
  if (!in) {
    int err = errno;
    return fail("open " + file.string() + ": " + files::systemErrorText(err),
                err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
  }
  DB db;
  if (auto loaded = db.LoadCSV(in); !loaded) return fail(loaded.error());
  return db;
}

}  // namespace vorna::aviation::airport
