#pragma once
// Whether a logbook file is whole. A copy of a damaged file must never take a good backup's place,
// and a damaged file must never be written to: SQLite writing into a broken b-tree can spread the
// damage to pages that were still good.

#include <filesystem>

#include "core/error.h"
#include "store/sql.h"

namespace vorna::store {

// Reads the 100-byte database header only: the file is a database, its page size is one SQLite
// can have, and the file holds every page the header counts (a copy or a disk cut short does not).
// An empty file passes: it is a new logbook. Fails with kind Invalid and what was wrong, or with
// kind Io when the file cannot be read at all (missing, no permission, held by another program).
Result<void> checkHeader(const std::filesystem::path& file);

// SQLite's own look over every page ("PRAGMA quick_check"), on a connection already open on the
// file. Reads the whole file: a logbook of years of flights takes a while (see the store
// benchmarks). Fails with kind Invalid and SQLite's first findings.
Result<void> checkPages(sql::Connection& conn);

// checkHeader, then checkPages on a read-only connection of its own, which reads the file alone:
// commits still in a write-ahead log beside it are not seen, and a file with a journal of a write
// cut short (which opening rolls back) gets the header check only.
Result<void> checkFile(const std::filesystem::path& file);

// The newest backup of `db` (by modification time) that passes checkFile; empty when none does.
std::filesystem::path newestGoodBackup(const std::filesystem::path& db);

// The text a damaged logbook is reported with at start, on the pages and in a refused write: the
// file, what is wrong with it and the backup to restore from.
std::string damageReport(const std::filesystem::path& db, const Error& damage);

}  // namespace vorna::store
