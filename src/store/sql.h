#pragma once
// A thin layer over SQLite's C interface: connections that keep their prepared statements, and
// statements whose values are always bound as parameters. SQL text is only ever a constant of
// this module; no value from a flight, a request or the cloud is spliced into it.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.h"

namespace vorna::store::sql {

// A prepared statement borrowed from its connection for one use: values are bound by position
// (1-based), rows read by column (0-based). Returned to the connection reset and unbound.
class Statement {
 public:
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  ~Statement();
  Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_), bindError_(other.bindError_) {
    other.stmt_ = nullptr;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;

  Statement& BindText(int index, std::string_view text);
  Statement& BindBlob(int index, std::string_view bytes);
  Statement& BindReal(int index, double v);
  Statement& BindInt(int index, std::int64_t v);
  Statement& BindNull(int index);
  Statement& BindOptionalReal(int index, const std::optional<double>& v);

  // Advances to the next row: true when there is one, false when the statement is done.
  Result<bool> Step();
  // Runs a statement that returns no rows.
  Result<void> Run();

  int ColumnType(int col) const { return sqlite3_column_type(stmt_, col); }
  bool IsNull(int col) const { return ColumnType(col) == SQLITE_NULL; }
  double Real(int col) const { return sqlite3_column_double(stmt_, col); }
  std::int64_t Integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  // Text and bytes stay valid until the next step; a blob and a text column read the same way.
  std::string_view Bytes(int col) const;
  const char* ColumnName(int col) const { return sqlite3_column_name(stmt_, col); }

 private:
  void noteBind(int rc);
  sqlite3_stmt* stmt_;
  sqlite3* db_;
  int bindError_ = SQLITE_OK;
};

class Connection {
 public:
  // Opens (and with `create`, creates) the file in serialized threading mode with the given busy
  // timeout. The file is not read until the first statement.
  static Result<std::unique_ptr<Connection>> Open(const std::filesystem::path& path, bool create, int busyTimeoutMs);
  // The same for a connection that one thread at a time uses (a pooled reader): without SQLite's
  // lock around every call, which costs a reader of thousands of rows a fifth of its time.
  static Result<std::unique_ptr<Connection>> OpenForOneThread(const std::filesystem::path& path, int busyTimeoutMs);
  // Opens a file that nothing changes while the connection lasts (a backup, a logbook not yet in
  // use), read-only and without locks: no write-ahead log or shared-memory file appears beside it.
  static Result<std::unique_ptr<Connection>> OpenUnchanging(const std::filesystem::path& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs constant SQL (schema, pragmas) that carries no values.
  Result<void> Exec(const char* sql);
  // A prepared statement for constant SQL; prepared once per connection and kept.
  Result<Statement> Prepare(const char* sql);
  // Finalizes the kept statements and closes the connection.
  Result<void> Close();

  sqlite3* Handle() const { return db_; }
  Error LastError() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  static Result<std::unique_ptr<Connection>> openWith(const std::string& name, int flags, int busyTimeoutMs);
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// The error text SQLite gives for a result code on a connection.
Error errorFor(sqlite3* db, int rc);

// Runs `body` as one transaction: all its writes are kept, or none.
template <typename Body>
Result<void> inTransaction(Connection& db, Body&& body) {
  if (auto r = db.Exec("BEGIN IMMEDIATE"); !r) return r;
  Result<void> r = body();
  if (r) r = db.Exec("COMMIT");
  if (!r) (void)db.Exec("ROLLBACK");
  return r;
}

}  // namespace vorna::store::sql
