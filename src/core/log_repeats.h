#pragma once
// Keeps a message that repeats without end (a simulator sending the same exception hundreds of
// times a second) from filling the disk: each message may be written a few times per window, the
// rest are counted and reported in one line when the window ends.
//
// Not safe for concurrent use: the logger calls it under its own lock.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::log {

struct Suppressed {
  std::string message;
  int level = 0;
  std::uint64_t count = 0;
};

class RepeatLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  // Lines of one message written per window before the rest are only counted: far more than any
  // honest run of the same event, far fewer than a flood writes.
  static constexpr int kBurst = 50;
  static constexpr Clock::duration kWindow = std::chrono::seconds(10);
  // Messages tracked at once; the quietest is forgotten (its count reported) beyond this.
  static constexpr std::size_t kMaxMessages = 256;

  // Whether this line is written; a repeat beyond the burst is counted instead.
  bool Admit(int level, std::string_view message, Clock::time_point now);
  // Counts whose window has ended by `now` (every count with `all`), reported once each.
  std::vector<Suppressed> Due(Clock::time_point now, bool all = false);

 private:
  struct Key {
    int level;
    std::string message;
    auto operator<=>(const Key&) const = default;
  };
  struct Tally {
    Clock::time_point windowStart;
    int written = 0;
    std::uint64_t suppressed = 0;
  };
  void forgetQuietest();

  std::map<Key, Tally> tallies_;
  std::vector<Suppressed> evicted_;
};

}  // namespace vorna::log
