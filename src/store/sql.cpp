/*
 * Wraps SQLite's C calls so that failures come back as Result values. Each way of opening a
 * connection picks its flags and file name and ends in openWith; Prepare then lends out statements
 * cached by SQL text. A Statement only borrows its handle: binds record their failures, Step
 * reports them or advances, and destruction readies the handle for the next use. So two live
 * Statements with the same text on one connection would share bindings and cursor, and a Statement
 * must be gone before its connection closes.
 */
#include "store/sql.h"

#include <fmt/format.h>

#include "core/files.h"

namespace vorna::store::sql {

Error errorFor(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // errmsg describes the connection's latest failure, which is this one unless a bind failed.
  if (db != nullptr && (sqlite3_errcode(db) & 0xff) != (rc & 0xff)) msg = sqlite3_errstr(rc);
  ErrorKind kind = ErrorKind::Io;
  // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, masks to 5, SQLITE_BUSY, and so
  // counts as Unavailable.
  if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) kind = ErrorKind::Unavailable;
  if ((rc & 0xff) == SQLITE_CONSTRAINT || (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT) {
    kind = ErrorKind::Invalid;
  }
  return Error(msg != nullptr ? msg : "unknown sqlite error", kind);
}

Statement::~Statement() {
  // Null after a move. Otherwise the reset ends any unfinished read, and the bindings are cleared
  // separately because a reset keeps them.
  if (stmt_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

void Statement::noteBind(int rc) {
  // The first failure sticks, so chained binds need no check before Step.
  if (rc != SQLITE_OK && bindError_ == SQLITE_OK) bindError_ = rc;
}

Statement& Statement::BindText(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary, such as the pattern
  // bindFilter passes, may die before Step.
  noteBind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  // A zero-length blob pointer must not be null, or SQLite stores NULL instead of an empty value.
  static const char kEmpty = 0;
  const char* data = bytes.empty() ? &kEmpty : bytes.data();
  noteBind(sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::BindReal(int index, double v) {
  noteBind(sqlite3_bind_double(stmt_, index, v));
  return *this;
}

Statement& Statement::BindInt(int index, std::int64_t v) {
  noteBind(sqlite3_bind_int64(stmt_, index, v));
  return *this;
}

Statement& Statement::BindNull(int index) {
  noteBind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::BindOptionalReal(int index, const std::optional<double>& v) {
  return v ? BindReal(index, *v) : BindNull(index);
}

Result<bool> Statement::Step() {
  if (bindError_ != SQLITE_OK) return fail(errorFor(nullptr, bindError_));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(errorFor(db_, rc));
}

Result<void> Statement::Run() {
  while (true) {
    auto more = Step();
    if (!more) return fail(more.error());
    if (!*more) return {};
  }
}

std::string_view Statement::Bytes(int col) const {
  // Asking for the blob first keeps text as stored (no conversion); the size comes after.
  const void* p = sqlite3_column_blob(stmt_, col);
  const int n = sqlite3_column_bytes(stmt_, col);
  // NULL and a zero-length value both come back empty; IsNull tells them apart.
  if (p == nullptr || n <= 0) return {};
  return {static_cast<const char*>(p), static_cast<std::size_t>(n)};
}

namespace {

// A file name as a URI path: the characters a URI gives a meaning of its own are escaped.
std::string uriPath(const std::filesystem::path& path) {
  std::string out = "file:";
  for (const char c : files::utf8FromPath(path)) {
    // "a?b.db" becomes "a%3Fb.db". The percent sign is escaped too, or a name containing "%25"
    // would be decoded into another name.
    if (c == '%' || c == '?' || c == '#') {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      out += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<Connection>> Connection::Open(const std::filesystem::path& path, bool create,
                                                     int busyTimeoutMs) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  return openWith(files::utf8FromPath(path), flags, busyTimeoutMs);
}

Result<std::unique_ptr<Connection>> Connection::OpenForOneThread(const std::filesystem::path& path, int busyTimeoutMs) {
  return openWith(files::utf8FromPath(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, busyTimeoutMs);
}

Result<std::unique_ptr<Connection>> Connection::OpenUnchanging(const std::filesystem::path& path) {
  // The path's own question marks are escaped, so this one starts the query. With immutable set
  // SQLite takes no locks, hence no busy timeout.
  return openWith(uriPath(path) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, 0);
}

Result<std::unique_ptr<Connection>> Connection::openWith(const std::string& name, int flags, int busyTimeoutMs) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still leave a handle, which holds the message and must be closed after
    // reading it.
    Error e = errorFor(db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busyTimeoutMs);
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() { (void)Close(); }

Result<void> Connection::Close() {
  if (db_ == nullptr) return {};
  // sqlite3_close refuses with SQLITE_BUSY while a prepared statement remains, so these go first.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  const int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    Error e = errorFor(db_, rc);
    // Something still holds the handle; let SQLite close it once that is released.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return fail(std::move(e));
  }
  db_ = nullptr;
  return {};
}

Result<void> Connection::Exec(const char* sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    // The message is copied here before SQLite's buffer is freed.
    Error e(msg != nullptr ? msg : sqlite3_errstr(rc), errorFor(db_, rc).kind);
    sqlite3_free(msg);
    return fail(std::move(e));
  }
  return {};
}

Result<Statement> Connection::Prepare(const char* sql) {
  // Keyed by content, not pointer, and kept until Close: browseSQL's 17 sort columns in two
  // directions add at most 34 entries.
  auto it = statements_.find(sql);
  if (it == statements_.end()) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    // A failed prepare is not cached, so the next call tries again.
    if (rc != SQLITE_OK) return fail(errorFor(db_, rc));
    it = statements_.emplace(sql, stmt).first;
  }
  return Statement(it->second, db_);
}

Error Connection::LastError() const { return errorFor(db_, sqlite3_errcode(db_)); }

}  // namespace vorna::store::sql
