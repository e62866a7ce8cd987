#include "store/backup.h"

#include <fcntl.h>
#include <unistd.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/files.h"
#include "core/log.h"

namespace vorna::store {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStampLength = 15;  // YYYYMMDD-hhmmss

Error ioError(std::string_view context, int err) {
  return wrap(context, Error(files::systemErrorText(err), ErrorKind::Io));
}

// After a crash the newest commits may live only in "<db>-wal". Opening and checkpointing moves
// them into the file; any failure leaves everything as it was and the plain copy goes ahead.
void foldWriteAheadLog(const fs::path& db) {
  std::error_code ec;
  fs::path wal = db;
  wal += "-wal";
  if (!fs::exists(wal, ec) || fs::file_size(wal, ec) == 0 || ec) return;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(conn);
}

// The kernel copies (or, on file systems that can, shares) the bytes without passing them through
// this process: a logbook of years of flights is hundreds of megabytes, copied at every start.
// No fsync: the logbook itself is never touched by the copy, and a copy cut short by a power
// failure is superseded by the complete one the next open makes.
Result<void> copyFile(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(ioError("open source", errno));
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return fail(ioError("create backup", err));
  }
  int err = 0;
  bool kernelCopy = true;
  std::vector<char> buf;
  while (err == 0) {
    ssize_t n = -1;
    if (kernelCopy) {
      n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        kernelCopy = false;  // not across these file systems: copy through a buffer instead
        continue;
      }
    } else {
      buf.resize(std::size_t{1} << 20);
      n = ::read(in, buf.data(), buf.size());
      for (ssize_t done = 0; n > 0 && done < n && err == 0;) {
        const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno != EINTR) err = errno;
        if (w > 0) done += w;
      }
    }
    if (n == 0) break;
    if (n < 0 && errno != EINTR) err = errno;
  }
  if (::close(out) != 0 && err == 0) err = errno;
  ::close(in);
  if (err != 0) {
    std::error_code ec;
    fs::remove(to, ec);
    return fail(ioError("copy", err));
  }
  return {};
}

}  // namespace

std::string backupName(const fs::path& db, Instant now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return db.stem().string() + "." + stamp + db.extension().string() + ".bak";
}

bool isBackupOf(const fs::path& db, std::string_view name) {
  const std::string prefix = db.stem().string() + ".";
  const std::string suffix = db.extension().string() + ".bak";
  if (name.size() != prefix.size() + kStampLength + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::string_view stamp = name.substr(prefix.size(), kStampLength);
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool ok = i == 8 ? stamp[i] == '-' : (stamp[i] >= '0' && stamp[i] <= '9');
    if (!ok) return false;
  }
  return true;
}

Result<fs::path> backupBeforeOpen(const fs::path& db, Instant now) {
  std::error_code ec;
  if (!fs::exists(db, ec) || fs::file_size(db, ec) == 0 || ec) return fs::path{};
  foldWriteAheadLog(db);
  const fs::path backup = db.parent_path() / backupName(db, now);
  if (auto r = copyFile(db, backup); !r) return fail(r.error());
  log::info("logbook backed up before migration", {{"path", backup.string()}});
  pruneBackups(db);
  return backup;
}

void pruneBackups(const fs::path& db, std::size_t keep) {
  std::error_code ec;
  std::vector<std::string> names;
  const fs::path dir = db.parent_path().empty() ? fs::path(".") : db.parent_path();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc)) continue;
    std::string name = it->path().filename().string();
    if (isBackupOf(db, name)) names.push_back(std::move(name));
  }
  if (ec || names.size() <= keep) return;
  // The stamp sorts as the time, so name order is age order.
  std::sort(names.begin(), names.end());
  for (std::size_t i = 0; i + keep < names.size(); ++i) {
    std::error_code rmEc;
    if (fs::remove(dir / names[i], rmEc)) log::debug("pruned old logbook backup", {{"file", names[i]}});
  }
}

fs::path latestBackup(const fs::path& db) {
  std::error_code ec;
  fs::path best;
  fs::file_time_type bestTime{};
  const fs::path dir = db.parent_path().empty() ? fs::path(".") : db.parent_path();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entryEc;
    if (it->is_directory(entryEc) || !isBackupOf(db, it->path().filename().string())) continue;
    const auto t = it->last_write_time(entryEc);
    if (entryEc) continue;
    if (best.empty() || t > bestTime) {
      best = it->path();
      bestTime = t;
    }
  }
  return best;
}

}  // namespace vorna::store
