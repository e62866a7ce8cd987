#pragma once
// A logbook file's bytes and SQLite's full verdict on it, for tests that damage and restore files.

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vorna::store::testing {

inline std::string fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// "ok" for a whole file; SQLite's findings otherwise. Opened read-only and without locks, so the
// look changes nothing and leaves no log files beside it.
inline std::string integrityCheck(const std::filesystem::path& p) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(("file:" + p.string() + "?immutable=1").c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                      nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) out += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return out.empty() ? "cannot be checked" : out;
}

}  // namespace vorna::store::testing
