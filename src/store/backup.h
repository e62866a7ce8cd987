#pragma once
// Dated copies of the logbook, taken every time it is opened, so that a bad migration or a bad
// repack can always be undone by copying the file back. The three newest are kept.

#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/instant.h"

namespace vorna::store {

inline constexpr std::size_t kBackupsKept = 3;

// "logbook.20250302-140309.db.bak" for "logbook.db" at that local time.
std::string backupName(const std::filesystem::path& db, Instant now);

// True for the names backupName gives for `db` at any time. Backups of another database in the
// same folder ("logbook2.db") never match, so pruning cannot remove them.
bool isBackupOf(const std::filesystem::path& db, std::string_view name);

// Copies a non-empty `db` to its dated backup and prunes older ones. Returns the backup's path,
// or an empty path when there was nothing to copy. A crash can leave the newest flights in the
// write-ahead log beside the file; they are folded into the file first so that the copy holds them.
Result<std::filesystem::path> backupBeforeOpen(const std::filesystem::path& db, Instant now);

// Removes the oldest backups of `db` until `keep` remain. Failures are ignored: a backup too many
// is harmless.
void pruneBackups(const std::filesystem::path& db, std::size_t keep = kBackupsKept);

// The backup of `db` with the latest modification time; empty when there is none.
std::filesystem::path latestBackup(const std::filesystem::path& db);

}  // namespace vorna::store
