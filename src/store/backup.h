#pragma once
// Dated copies of the logbook, so that a bad migration or a bad repack can always be undone by
// copying the file back: one before every migration and every repack, and otherwise one a day at
// the first open of the day (a pilot restarts the connector many times a day; a copy of a file of
// hundreds of megabytes at each start filled the disk with copies minutes apart). The three newest
// are kept. Every open still checks the file, copied or not.

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/instant.h"
#include "store/sql.h"

namespace vorna::store {

inline constexpr std::size_t kBackupsKept = 3;
// An open makes a backup when the newest one is older than this.
inline constexpr std::chrono::hours kBackupEvery{24};
// A partial copy untouched for this long belongs to a process that is gone.
inline constexpr std::chrono::minutes kAbandonedAfter{10};
inline constexpr std::string_view kPartialSuffix = ".partial";

// "logbook.20250302-140309.db.bak" for "logbook.db" at that local time; the second backup taken
// within that second (counter 2) is "logbook.20250302-140309-2.db.bak", and so on.
std::string backupName(const std::filesystem::path& db, Instant now, int counter = 1);

// True for the names backupName gives for `db` at any time and counter. Backups of another
// database in the same folder ("logbook2.db") never match, so pruning cannot remove them. A copy
// still being written (backupName + ".partial") does not match either.
bool isBackupOf(const std::filesystem::path& db, std::string_view name);

// After a crash the newest commits may live only in "<db>-wal"; this moves them into the file.
// Nothing happens when there is no such log. Failures leave everything as it was.
void foldWriteAheadLog(const std::filesystem::path& db);

// Copies a non-empty `db` to its dated backup and prunes older ones. Returns the backup's path,
// or an empty path when there was nothing to copy. A crash can leave the newest flights in the
// write-ahead log beside the file; they are folded into the file first so that the copy holds them.
// A file that fails checkFile is not copied (kind Invalid, with what is wrong): three starts on a
// damaged logbook would otherwise replace every good backup with a copy of the damage.
// The copy is written under a temporary name and renamed when complete, so a copy cut short never
// looks like a backup.
Result<std::filesystem::path> backupBeforeOpen(const std::filesystem::path& db, Instant now);

// True unless a backup of `db` was written within kBackupEvery before `now` (a backup dated after
// `now`, from a clock set back, does not count).
bool backupDue(const std::filesystem::path& db, Instant now);

// How the online backup below walks the logbook: all pages at once by default. A backup taken
// while flights are being saved copies `pages` at a time, each step holding `writes`, so a save
// waits for one step at most. Writes made through `source` between steps reach the copy as well.
struct BackupSteps {
  int pages = -1;
  std::mutex* writes = nullptr;
  // Runs between steps with `writes` released; false gives the copy up.
  std::function<bool()> between;
};

// A backup of the logbook open on `source`, taken through SQLite's online backup while it is in
// use: the copy is written under a temporary name, checked page by page, and only then given its
// backup name; a copy that fails the check is removed and no older backup is pruned for it.
Result<std::filesystem::path> backupInUse(sqlite3* source, const std::filesystem::path& db, Instant now,
                                          const BackupSteps& steps = {});

// The message every failed backup is logged with; opening goes on without one.
void logBackupFailure(const Error& error);

// A read transaction that keeps the file of `db` byte for byte as it is while it lasts. In
// write-ahead-log mode every commit goes to the log, and a checkpoint may not write the log into
// the file while a reader that needs none of the log is open - which this reader is, because the
// log is empty when it starts. Fails, leaving the file untouched, when the file is not a database
// in that mode or its log holds commits that cannot be folded in first.
Result<std::unique_ptr<sql::Connection>> pinFile(const std::filesystem::path& db, int busyTimeoutMs);

// The page check and then, with `copy`, backupBeforeOpen on a thread of its own, for a file that
// `pin` keeps unchanged, so the check and the copy see exactly what the file held when the pin was
// taken, whatever is written meanwhile. A file that fails the check is not copied; `onDamage`
// hears what is wrong before checked() returns. The pin is let go when the copy is done. The
// destructor waits for it.
class BackgroundBackup {
 public:
  BackgroundBackup(std::filesystem::path db, Instant now, bool copy, std::unique_ptr<sql::Connection> pin,
                   std::function<void(const Error&)> onDamage);
  ~BackgroundBackup();
  BackgroundBackup(const BackgroundBackup&) = delete;
  BackgroundBackup& operator=(const BackgroundBackup&) = delete;

  // The result of the page check, once it is known.
  Result<void> Checked() const;
  // Returns once the copy is complete (or has failed).
  void Wait();

 private:
  std::promise<Result<void>> checkedPromise_;
  std::shared_future<Result<void>> checked_;
  std::mutex mu_;
  std::jthread thread_;
};

// Removes the oldest backups of `db` until `keep` remain, and copies that a killed process left
// unfinished (".partial", not written to for kAbandonedAfter). Failures are ignored: a backup too
// many is harmless.
void pruneBackups(const std::filesystem::path& db, std::size_t keep = kBackupsKept);

// The backups of `db`, latest modification time first.
std::vector<std::filesystem::path> backupsNewestFirst(const std::filesystem::path& db);

// The backup of `db` with the latest modification time; empty when there is none.
std::filesystem::path latestBackup(const std::filesystem::path& db);

}  // namespace vorna::store
