/*
 * Decides which log lines go out by counting repeats per pair of level and text. Admit uses up the
 * burst and then only counts; those counts stay held until Due hands them out and starts fresh
 * windows.
 */
#include "core/log_repeats.h"

#include <algorithm>

namespace vorna::log {

bool RepeatLimiter::Admit(int level, std::string_view message, Clock::time_point now) {
  Key key{level, std::string(message)};
  auto it = tallies_.find(key);
  if (it == tallies_.end()) {
    if (tallies_.size() >= kMaxMessages) forgetQuietest();
    it = tallies_.emplace(std::move(key), Tally{now}).first;
  }
  Tally& t = it->second;
  // An ended window with a pending count is left alone, since restarting it here would lose the
  // count; Due resets it.
  if (now - t.windowStart >= kWindow && t.suppressed == 0) t = Tally{now};
  if (t.written < kBurst) {
    ++t.written;
    return true;
  }
  ++t.suppressed;
  return false;
}

std::vector<Suppressed> RepeatLimiter::Due(Clock::time_point now, bool all) {
  std::vector<Suppressed> due = std::move(evicted_);
  evicted_.clear();
  for (auto& [key, t] : tallies_) {
    if (t.suppressed == 0 || (!all && now - t.windowStart < kWindow)) continue;
    due.push_back({key.message, key.level, t.suppressed});
    // A fresh window: a flood that goes on gives a burst and one count line per window.
    t = Tally{now};
  }
  return due;
}

// Quietest means the earliest window start. A pending count moves to evicted_, which the next Due
// returns whatever the time.
void RepeatLimiter::forgetQuietest() {
  auto quietest = std::min_element(tallies_.begin(), tallies_.end(), [](const auto& a, const auto& b) {
    return a.second.windowStart < b.second.windowStart;
  });
  if (quietest->second.suppressed > 0)
    evicted_.push_back({quietest->first.message, quietest->first.level, quietest->second.suppressed});
  tallies_.erase(quietest);
}

}  // namespace vorna::log
