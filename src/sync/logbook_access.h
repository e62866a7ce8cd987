#pragma once
// What the synchronisation needs from the local logbook. The store implements it; the narrow
// interface also lets the synchronisation walk the changed flights one at a time, so a thousand
// flights with their trails never sit in memory together.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "logbook/entry.h"

namespace vorna::store {
class SQLite;
}

namespace vorna::sync {

class LogbookAccess {
 public:
  virtual ~LogbookAccess() = default;
  // Ids of the live flights changed at or after `since` (RFC 3339 UTC text; empty: all), oldest
  // change first: the store's UpdatedSince without reading the flights themselves, and with the
  // second of `since` itself included so nothing saved in that second is missed.
  virtual Result<std::vector<std::string>> ChangedIDs(std::string_view since) = 0;
  // One live flight; an unknown or deleted id fails with kind NotFound.
  virtual Result<logbook::Entry> Get(const std::string& id) = 0;
  virtual Result<void> BumpUpdatedAt(std::span<const std::string> ids) = 0;
  virtual Result<void> UpsertFromCloud(const logbook::Entry& e, std::string_view syncAt) = 0;
  virtual Result<void> MarkDeleted(std::string_view id) = 0;
};

std::shared_ptr<LogbookAccess> storeLogbook(std::shared_ptr<store::SQLite> db);

}  // namespace vorna::sync
