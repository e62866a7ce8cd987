// Keeping airports.csv in the data directory current: fetched when missing or a week old, written
// through a temporary file so a failed or short transfer never replaces a good list.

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
    std::error_code ec;
    fs::remove(path_, ec);  // one left by a crash during an earlier fetch
  }
  ~TempFile() {
    (void)file_.Close();
    std::error_code ec;
    if (onDisk_) fs::remove(path_, ec);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  Result<void> write(std::string_view piece) {
    if (!file_.IsOpen()) {
      auto opened = files::File::Open(path_, files::File::Access::Write, fs::perms(0666));
      if (!opened) return fail(wrap("open " + files::utf8FromPath(path_), opened.error()));
      file_ = std::move(*opened);
      onDisk_ = true;
    }
    if (auto w = file_.WriteAll(piece); !w) return fail(wrap("write " + files::utf8FromPath(path_), w.error()));
    written_ += piece.size();
    return {};
  }

  // On disk before the rename, so a crash cannot leave a renamed but empty list.
  Result<void> Close() {
    if (!file_.IsOpen()) return {};
    auto synced = file_.Sync();
    auto closed = file_.Close();
    if (!synced) return fail(wrap("write " + files::utf8FromPath(path_), synced.error()));
    if (!closed) return fail(wrap("write " + files::utf8FromPath(path_), closed.error()));
    return {};
  }

  Result<void> RenameTo(const fs::path& target) {
    if (auto r = files::replaceFile(path_, target); !r) {
      return fail(wrap("rename " + files::utf8FromPath(path_) + " " + files::utf8FromPath(target), r.error()));
    }
    onDisk_ = false;
    return {};
  }

  std::size_t Written() const { return written_; }

 private:
  fs::path path_;
  files::File file_;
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
  if (auto closed = tmp.Close(); !closed) return fail(closed.error());
  if (tmp.Written() < kMinimumSize) {
    return fail(fmt::format("downloaded file too small ({} bytes)", tmp.Written()), ErrorKind::Invalid);
  }
  return tmp.RenameTo(target);
}

bool needsFetch(const fs::path& file) {
  std::error_code ec;
  auto modified = fs::last_write_time(file, ec);
  if (ec) return true;
  return fs::file_time_type::clock::now() - modified >= kMaxAge;
}

}  // namespace

Result<DB> loadOrFetch(const fs::path& dataDir, const FetchOptions& options) {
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
    return fail("open " + files::utf8FromPath(file) + ": " + files::systemErrorText(err),
                err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io);
  }
  DB db;
  if (auto loaded = db.LoadCSV(in); !loaded) return fail(loaded.error());
  return db;
}

}  // namespace vorna::aviation::airport
