/*
 * Answers the logbook's sums from memory while the store's generation number stays the same. Both
 * lookups first call current, which empties the maps when the number has moved, then search by a
 * text key and query the store on a miss. If the store gives no number, the query goes straight
 * through and nothing is kept.
 */
#include "web/totals_cache.h"

#include "web/logbook_view.h"

namespace vorna::web {

bool TotalsCache::current(FlightStore& db, std::uint64_t& generation) {
  auto now = db.Generation();
  if (!now) return false;
  generation = *now;
  std::lock_guard lock(mu_);
  if (generation_ != *now) {
    generation_ = *now;
    sums_.clear();
    groups_.clear();
  }
  return true;
}

Result<logbook::LogTotals> TotalsCache::TotalsOf(FlightStore& db, const logbook::FlightFilter& f) {
  std::uint64_t generation = 0;
  if (!current(db, generation)) return db.TotalsOf(f);
  const std::string key = filterParams(f);
  {
    std::lock_guard lock(mu_);
    if (auto it = sums_.find(key); it != sums_.end()) return it->second;
  }
  // Runs without the lock, so a slow scan does not hold up other views; two threads may compute
  // the same sums, and emplace keeps the first.
  auto sums = db.TotalsOf(f);
  if (!sums) return sums;
  std::lock_guard lock(mu_);
  // Kept only when no write came in between: then it is the logbook as it still is.
  if (generation_ == generation) {
    if (sums_.size() >= kMaxEntries) sums_.clear();
    sums_.emplace(key, *sums);
  }
  return sums;
}

Result<std::vector<logbook::GroupTotals>> TotalsCache::TotalsBy(FlightStore& db, const logbook::FlightFilter& f,
                                                                logbook::Grouping by) {
  std::uint64_t generation = 0;
  if (!current(db, generation)) return db.TotalsBy(f, by);
  // The grouping is part of the key because one filter has different sums per grouping.
  const std::string key = std::to_string(static_cast<int>(by)) + "|" + filterParams(f);
  {
    std::lock_guard lock(mu_);
    if (auto it = groups_.find(key); it != groups_.end()) return it->second;
  }
  auto groups = db.TotalsBy(f, by);
  if (!groups) return groups;
  std::lock_guard lock(mu_);
  if (generation_ == generation) {
    if (groups_.size() >= kMaxEntries) groups_.clear();
    groups_.emplace(key, *groups);
  }
  return groups;
}

}  // namespace vorna::web
