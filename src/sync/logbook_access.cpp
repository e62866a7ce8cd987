#include "sync/logbook_access.h"

#include <sqlite3.h>

#include "store/sqlite.h"

namespace vorna::sync {

namespace {

class StoreAccess final : public LogbookAccess {
 public:
  explicit StoreAccess(std::shared_ptr<store::SQLite> db) : db_(std::move(db)) {}

  Result<std::vector<std::string>> ChangedIDs(std::string_view since) override {
    // The selection and order of the store's UpdatedSince, reading only the ids, except that a
    // flight changed in the very second of `since` is included: the service's sync_at has whole
    // seconds, and a flight saved in that second after the previous run's selection would
    // otherwise never be sent. Sending one again is harmless; the service accepts repeats.
    static constexpr const char* kAll = "SELECT id FROM flights WHERE deleted = 0 ORDER BY updated_at";
    static constexpr const char* kSince =
        "SELECT id FROM flights WHERE deleted = 0 AND updated_at >= ?1 ORDER BY updated_at";
    sqlite3* handle = db_->DB();
    if (!handle) return fail("logbook is closed", ErrorKind::Closed);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(handle, since.empty() ? kAll : kSince, -1, &stmt, nullptr) != SQLITE_OK) {
      return fail(sqlite3_errmsg(handle), ErrorKind::Io);
    }
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(stmt, &sqlite3_finalize);
    if (!since.empty()) {
      sqlite3_bind_text(stmt, 1, since.data(), static_cast<int>(since.size()), SQLITE_TRANSIENT);
    }
    std::vector<std::string> ids;
    while (true) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) return ids;
      if (rc != SQLITE_ROW) return fail(sqlite3_errmsg(handle), ErrorKind::Io);
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      ids.emplace_back(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    }
  }

  Result<logbook::Entry> Get(const std::string& id) override { return db_->GetByID(id); }
  Result<void> BumpUpdatedAt(std::span<const std::string> ids) override { return db_->BumpUpdatedAt(ids); }
  Result<void> UpsertFromCloud(const logbook::Entry& e, std::string_view syncAt) override {
    return db_->UpsertFromCloud(e, syncAt);
  }
  Result<void> MarkDeleted(std::string_view id) override { return db_->MarkDeleted(id); }

 private:
  std::shared_ptr<store::SQLite> db_;
};

}  // namespace

std::shared_ptr<LogbookAccess> storeLogbook(std::shared_ptr<store::SQLite> db) {
  return std::make_shared<StoreAccess>(std::move(db));
}

}  // namespace vorna::sync
