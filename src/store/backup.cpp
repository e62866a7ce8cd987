#include "store/backup.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/system.h"

namespace vorna::store {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStampLength = 15;  // YYYYMMDD-hhmmss

Error ioError(std::string_view context, const Error& cause) { return wrap(context, Error(cause.text(), ErrorKind::Io)); }

// After a crash the newest commits may live only in "<db>-wal". Opening and checkpointing moves
// them into the file; any failure leaves everything as it was and the plain copy goes ahead.
void foldWriteAheadLog(const fs::path& db) {
  std::error_code ec;
  fs::path wal = db;
  wal += "-wal";
  if (!fs::exists(wal, ec) || fs::file_size(wal, ec) == 0 || ec) return;
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(files::utf8FromPath(db).c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_exec(conn, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(conn);
}

// The kernel copies (or, on file systems that can, shares) the bytes without passing them through
// this process: a logbook of years of flights is hundreds of megabytes, copied at every start.
// The bytes go to "<to>.partial", renamed to `to` once all are written: a copy cut short by a
// killed process is never taken for a backup. No fsync: the logbook itself is never touched by the
// copy, and a copy lost to a power failure is superseded by the complete one the next open makes.
Result<void> copyFile(const fs::path& from, const fs::path& to) {
  auto in = files::File::open(from, files::File::Access::Read);
  if (!in) return fail(ioError("open source", in.error()));
  fs::path partial = to;
  partial += kPartialSuffix;
  auto out = files::File::open(partial, files::File::Access::Write, fs::perms(0666));
  if (!out) return fail(ioError("create backup", out.error()));
  Result<void> copied = out->copyFrom(*in);
  if (auto closed = out->close(); copied && !closed) copied = closed;
  (void)in->close();
  if (copied) copied = files::replaceFile(partial, to);
  if (!copied) {
    std::error_code ec;
    fs::remove(partial, ec);
    return fail(ioError("copy", copied.error()));
  }
  return {};
}

bool nonEmptyFile(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

// The copy, its log line and the pruning: what every backup does once the file may be copied.
Result<fs::path> copyToBackup(const fs::path& db, Instant now) {
  const fs::path backup = db.parent_path() / backupName(db, now);
  if (auto r = copyFile(db, backup); !r) return fail(r.error());
  log::info("logbook backed up before migration", {{"path", files::utf8FromPath(backup)}});
  pruneBackups(db);
  return backup;
}

// Bytes 18 and 19 of a database header are 2 for a file in write-ahead-log mode. Read directly,
// so that a file in the older rollback-journal mode is never opened (and possibly rolled back)
// before it has been copied.
bool inWriteAheadLogMode(const fs::path& db) {
  std::array<char, 100> header{};
  std::ifstream in(db, std::ios::binary);
  if (!in.read(header.data(), header.size())) return false;
  return std::memcmp(header.data(), "SQLite format 3", 16) == 0 && header[18] == 2 && header[19] == 2;
}

// A partial copy whose name is backupName(db, …) + kPartialSuffix.
bool isPartialBackupOf(const fs::path& db, std::string_view name) {
  return name.ends_with(kPartialSuffix) && isBackupOf(db, name.substr(0, name.size() - kPartialSuffix.size()));
}

}  // namespace

std::string backupName(const fs::path& db, Instant now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const std::tm local = system::localTime(t).fields;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return files::utf8FromPath(db.stem()) + "." + stamp + files::utf8FromPath(db.extension()) + ".bak";
}

bool isBackupOf(const fs::path& db, std::string_view name) {
  const std::string prefix = files::utf8FromPath(db.stem()) + ".";
  const std::string suffix = files::utf8FromPath(db.extension()) + ".bak";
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
  if (!nonEmptyFile(db)) return fs::path{};
  foldWriteAheadLog(db);
  return copyToBackup(db, now);
}

void logBackupFailure(const Error& error) {
  log::warning("failed to back up logbook before migration (continuing anyway)", {{"error", error}});
}

Result<std::unique_ptr<sql::Connection>> pinFile(const fs::path& db, int busyTimeoutMs) {
  if (!nonEmptyFile(db)) return fail("nothing to pin", ErrorKind::NotFound);
  if (!inWriteAheadLogMode(db)) return fail("not in write-ahead-log mode", ErrorKind::Invalid);
  foldWriteAheadLog(db);
  auto conn = sql::Connection::open(db, false, busyTimeoutMs);
  if (!conn) return fail(conn.error());
  if (auto r = (*conn)->exec("BEGIN"); !r) return fail(r.error());
  // The first read starts the transaction and takes the reader's place in the log.
  if (auto r = (*conn)->exec("SELECT count(*) FROM sqlite_master"); !r) return fail(r.error());
  // Only a reader that started on an empty log keeps the file still; one that started on commits
  // not yet in the file would let a checkpoint write them while the copy reads. A log is only
  // emptied by a checkpoint that no reader holds back, so an empty log seen now was empty then.
  fs::path wal = db;
  wal += "-wal";
  std::error_code ec;
  const auto walSize = fs::exists(wal, ec) ? fs::file_size(wal, ec) : 0;
  if (ec || walSize != 0) return fail("the write-ahead log holds commits", ErrorKind::Unavailable);
  return std::move(*conn);
}

BackgroundBackup::BackgroundBackup(fs::path db, Instant now, std::unique_ptr<sql::Connection> pin)
    : thread_([db = std::move(db), now, pin = std::move(pin)]() mutable {
        if (auto r = copyToBackup(db, now); !r) logBackupFailure(r.error());
        (void)pin->exec("COMMIT");
        (void)pin->close();
      }) {}

BackgroundBackup::~BackgroundBackup() { wait(); }

void BackgroundBackup::wait() {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) thread_.join();
}

void pruneBackups(const fs::path& db, std::size_t keep) {
  std::error_code ec;
  std::vector<std::string> names;
  const fs::path dir = db.parent_path().empty() ? fs::path(".") : db.parent_path();
  const auto abandonedBefore = fs::file_time_type::clock::now() - kAbandonedAfter;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc)) continue;
    std::string name = files::utf8FromPath(it->path().filename());
    if (isPartialBackupOf(db, name)) {
      // Another open may be writing this copy right now; only one left alone for long is dead.
      const auto written = it->last_write_time(typeEc);
      if (!typeEc && written < abandonedBefore && fs::remove(it->path(), typeEc)) {
        log::debug("removed unfinished logbook backup", {{"file", name}});
      }
      continue;
    }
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
    if (it->is_directory(entryEc) || !isBackupOf(db, files::utf8FromPath(it->path().filename()))) continue;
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
