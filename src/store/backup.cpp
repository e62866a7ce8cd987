#include "store/backup.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/system.h"
#include "store/integrity.h"

namespace vorna::store {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kStampLength = 15;  // YYYYMMDD-hhmmss

Error ioError(std::string_view context, const Error& cause) {
  return wrap(context, Error(cause.Text(), ErrorKind::Io));
}

// The kernel copies (or, on file systems that can, shares) the bytes without passing them through
// this process: a logbook of years of flights is hundreds of megabytes, copied at every start.
// The bytes go to "<to>.partial", renamed to `to` once all are written: a copy cut short by a
// killed process is never taken for a backup. No fsync: the logbook itself is never touched by the
// copy, and a copy lost to a power failure is superseded by the complete one the next open makes.
Result<void> copyFile(const fs::path& from, const fs::path& to) {
  auto in = files::File::Open(from, files::File::Access::Read);
  if (!in) return fail(ioError("open source", in.error()));
  fs::path partial = to;
  partial += kPartialSuffix;
  auto out = files::File::Open(partial, files::File::Access::CreateNew, fs::perms(0666));
  if (!out) {
    Error e = ioError("create backup", out.error());
    if (out.error().Is(ErrorKind::Unavailable)) e.kind = ErrorKind::Unavailable;  // another copy under way
    return fail(std::move(e));
  }
  Result<void> copied = out->CopyFrom(*in);
  if (auto closed = out->Close(); copied && !closed) copied = closed;
  (void)in->Close();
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

// The place of a backup among the others: its stamp, then its counter.
struct BackupAge {
  std::string stamp;
  int counter = 1;
  auto operator<=>(const BackupAge&) const = default;
};

// "logbook." + stamp + ["-" counter] + ".db.bak" for `db` = "logbook.db"; none for anything else.
std::optional<BackupAge> backupAge(const fs::path& db, std::string_view name) {
  const std::string prefix = files::utf8FromPath(db.stem()) + ".";
  const std::string suffix = files::utf8FromPath(db.extension()) + ".bak";
  if (name.size() < prefix.size() + kStampLength + suffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  const std::string_view stamp = name.substr(prefix.size(), kStampLength);
  for (std::size_t i = 0; i < stamp.size(); ++i) {
    const bool ok = i == 8 ? stamp[i] == '-' : (stamp[i] >= '0' && stamp[i] <= '9');
    if (!ok) return std::nullopt;
  }
  BackupAge age{std::string(stamp)};
  std::string_view rest = name.substr(prefix.size() + kStampLength);
  rest.remove_suffix(suffix.size());
  if (rest.empty()) return age;
  // A counter: "-2" and up, no leading zero, so each backup has one name only.
  if (rest.size() < 2 || rest.size() > 5 || rest[0] != '-' || rest[1] == '0') return std::nullopt;
  int counter = 0;
  for (const char c : rest.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    counter = counter * 10 + (c - '0');
  }
  if (counter < 2) return std::nullopt;
  age.counter = counter;
  return age;
}

// Opens at the same second share a stamp; a later one gets a counter rather than replacing the
// earlier backup, which may be the last good one.
constexpr int kMaxSameSecond = 1000;

bool isPartialBackupOf(const fs::path& db, std::string_view name);

// The counter after every backup of this second, finished or under way. Reusing a counter that
// pruning freed would sort the new backup among the oldest, and the next pruning would take it.
int nextCounter(const fs::path& db, const fs::path& dir, std::string_view stamp) {
  int next = 1;
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = files::utf8FromPath(it->path().filename());
    std::string_view name = file;
    if (isPartialBackupOf(db, name)) name.remove_suffix(kPartialSuffix.size());
    if (auto age = backupAge(db, name); age && age->stamp == stamp) next = std::max(next, age->counter + 1);
  }
  return next;
}

// The copy under a free name, its log line and the pruning: what every backup does once the file
// may be copied. `write` makes the backup at the path it is given.
Result<fs::path> makeBackup(const fs::path& db, Instant now,
                            const std::function<Result<void>(const fs::path&)>& write) {
  const fs::path dir = db.parent_path();
  const std::string stamp = backupAge(db, backupName(db, now))->stamp;
  for (int n = nextCounter(db, dir, stamp); n <= kMaxSameSecond; ++n) {
    const fs::path backup = dir / backupName(db, now, n);
    std::error_code ec;
    if (fs::exists(backup, ec) || ec) continue;
    auto r = write(backup);
    if (!r && r.error().Is(ErrorKind::Unavailable)) continue;  // another copy under way with this name
    if (!r) return fail(r.error());
    log::info("logbook backed up before migration", {{"path", files::utf8FromPath(backup)}});
    pruneBackups(db);
    return backup;
  }
  return fail(Error("create backup: too many backups within one second", ErrorKind::Io));
}

Result<fs::path> copyToBackup(const fs::path& db, Instant now) {
  return makeBackup(db, now, [&db](const fs::path& to) { return copyFile(db, to); });
}

// SQLite's online backup of the open database into "<to>.partial", checked, then renamed.
Result<void> backupPages(sqlite3* source, const fs::path& to, const BackupSteps& steps) {
  fs::path partial = to;
  partial += kPartialSuffix;
  std::error_code ec;
  if (fs::exists(partial, ec)) return fail(Error("create backup: another copy under way", ErrorKind::Unavailable));
  sqlite3* dest = nullptr;
  Result<void> r;
  if (int rc = sqlite3_open_v2(files::utf8FromPath(partial).c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                               nullptr);
      rc != SQLITE_OK) {
    r = fail(ioError("create backup", sql::errorFor(dest, rc)));
  } else if (sqlite3_backup* b = sqlite3_backup_init(dest, "main", source, "main"); !b) {
    r = fail(ioError("copy", sql::errorFor(dest, sqlite3_errcode(dest))));
  } else {
    // Either all pages in one step, or steps between which the writes through `source` are
    // copied too: the copy is one consistent state of the logbook either way.
    int step = SQLITE_OK;
    bool givenUp = false;
    while (true) {
      {
        std::unique_lock<std::mutex> held;
        if (steps.writes) held = std::unique_lock(*steps.writes);
        step = sqlite3_backup_step(b, steps.pages);
      }
      const bool busy = step == SQLITE_BUSY || step == SQLITE_LOCKED;
      if (step != SQLITE_OK && !(busy && steps.between)) break;
      if (steps.between && !steps.between()) {
        givenUp = true;
        break;
      }
    }
    const int done = sqlite3_backup_finish(b);
    if (givenUp) {
      r = fail(Error("copy: given up", ErrorKind::Cancelled));
    } else if (step != SQLITE_DONE || done != SQLITE_OK) {
      r = fail(ioError("copy", sql::errorFor(dest, done != SQLITE_OK ? done : step)));
    }
  }
  sqlite3_close_v2(dest);
  if (r) r = checkFile(partial);
  if (r) r = files::replaceFile(partial, to);
  if (!r) fs::remove(partial, ec);
  return r;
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

std::string backupName(const fs::path& db, Instant now, int counter) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const std::tm local = system::localTime(t).fields;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string same = counter > 1 ? "-" + std::to_string(counter) : std::string();
  return files::utf8FromPath(db.stem()) + "." + stamp + same + files::utf8FromPath(db.extension()) + ".bak";
}

bool isBackupOf(const fs::path& db, std::string_view name) { return backupAge(db, name).has_value(); }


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

Result<fs::path> backupBeforeOpen(const fs::path& db, Instant now) {
  if (!nonEmptyFile(db)) return fs::path{};
  foldWriteAheadLog(db);
  if (auto whole = checkFile(db); !whole) return fail(whole.error());
  return copyToBackup(db, now);
}

bool backupDue(const fs::path& db, Instant now) {
  const fs::path newest = latestBackup(db);
  if (newest.empty()) return true;
  std::error_code ec;
  const auto written = fs::last_write_time(newest, ec);
  if (ec) return true;
  const auto age = std::chrono::file_clock::to_sys(written) - now;
  // A minute of slack for file times that run a little ahead of the clock.
  return !(age <= std::chrono::minutes(1) && -age < kBackupEvery);
}

Result<fs::path> backupInUse(sqlite3* source, const fs::path& db, Instant now, const BackupSteps& steps) {
  return makeBackup(db, now, [source, &steps](const fs::path& to) { return backupPages(source, to, steps); });
}

void logBackupFailure(const Error& error) {
  log::warning("failed to back up logbook before migration (continuing anyway)", {{"error", error}});
}

Result<std::unique_ptr<sql::Connection>> pinFile(const fs::path& db, int busyTimeoutMs) {
  if (!nonEmptyFile(db)) return fail("nothing to pin", ErrorKind::NotFound);
  if (!inWriteAheadLogMode(db)) return fail("not in write-ahead-log mode", ErrorKind::Invalid);
  foldWriteAheadLog(db);
  auto conn = sql::Connection::Open(db, false, busyTimeoutMs);
  if (!conn) return fail(conn.error());
  if (auto r = (*conn)->Exec("BEGIN"); !r) return fail(r.error());
  // The first read starts the transaction and takes the reader's place in the log.
  if (auto r = (*conn)->Exec("SELECT count(*) FROM sqlite_master"); !r) return fail(r.error());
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

BackgroundBackup::BackgroundBackup(fs::path db, Instant now, bool copy, std::unique_ptr<sql::Connection> pin,
                                   std::function<void(const Error&)> onDamage)
    : checked_(checkedPromise_.get_future().share()),
      thread_([this, db = std::move(db), now, copy, pin = std::move(pin), onDamage = std::move(onDamage)]() mutable {
        // The pin's transaction sees exactly the file being copied.
        Result<void> whole = checkPages(*pin);
        if (!whole) onDamage(whole.error());
        checkedPromise_.set_value(whole);
        if (whole && copy) {
          if (auto r = copyToBackup(db, now); !r) logBackupFailure(r.error());
        }
        (void)pin->Exec("COMMIT");
        (void)pin->Close();
      }) {}

BackgroundBackup::~BackgroundBackup() { Wait(); }

Result<void> BackgroundBackup::Checked() const { return checked_.get(); }

void BackgroundBackup::Wait() {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) thread_.join();
}

void pruneBackups(const fs::path& db, std::size_t keep) {
  std::error_code ec;
  std::vector<std::pair<BackupAge, std::string>> aged;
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
    if (auto age = backupAge(db, name)) aged.emplace_back(std::move(*age), std::move(name));
  }
  if (ec || aged.size() <= keep) return;
  // The stamp sorts as the time, and the counter orders backups taken within one second.
  std::sort(aged.begin(), aged.end());
  for (std::size_t i = 0; i + keep < aged.size(); ++i) {
    std::error_code rmEc;
    const std::string& name = aged[i].second;
    if (fs::remove(dir / name, rmEc)) log::debug("pruned old logbook backup", {{"file", name}});
  }
}

std::vector<fs::path> backupsNewestFirst(const fs::path& db) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  const fs::path dir = db.parent_path().empty() ? fs::path(".") : db.parent_path();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entryEc;
    if (it->is_directory(entryEc) || !isBackupOf(db, files::utf8FromPath(it->path().filename()))) continue;
    const auto t = it->last_write_time(entryEc);
    if (entryEc) continue;
    found.emplace_back(t, it->path());
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> paths;
  for (auto& [t, p] : found) paths.push_back(std::move(p));
  return paths;
}

fs::path latestBackup(const fs::path& db) {
  auto all = backupsNewestFirst(db);
  return all.empty() ? fs::path() : all.front();
}

}  // namespace vorna::store
