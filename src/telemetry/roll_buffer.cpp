/*
 * Keeps recent ground samples in a ring and extracts the straight, moving run at its end. Add
 * filters idle frames and overwrites the oldest sample once full; TakePrefix walks back from the
 * newest, copies the run out and empties the ring for the next use.
 */
#include "telemetry/roll_buffer.h"

#include <cmath>

#include "core/log.h"
#include "telemetry/recorder_rules.h"

namespace vorna::telemetry {

double headingDiffDeg(double a, double b) {
  // Headings 350 and 10 differ by 340, which becomes 20.
  double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180 ? 360 - d : d;
}

void RollBuffer::Add(const sim::Frame& f) {
  if (f.IsPaused || !f.OnGround) return;
  if (!isZero(last_)) {
    auto since = f.Timestamp - last_;
    if (since >= std::chrono::nanoseconds::zero() && since < kMinSpacing) return;
  }
  last_ = f.Timestamp;
  Sample s{landingPointFrom(f), f.GroundSpeed, f.Heading};
  if (samples_.size() < kCapacity) {
    samples_.push_back(std::move(s));
    ++count_;
    return;
  }
  // Full: the new sample takes the oldest one's slot.
  samples_[head_] = std::move(s);
  // The oldest index moves only once the ring is full; until then it stays 0, so at() never
  // reaches an unfilled slot.
  head_ = (head_ + 1) % kCapacity;
}

std::vector<aviation::LandingPoint> RollBuffer::TakePrefix(double heading) {
  std::vector<aviation::LandingPoint> prefix;
  if (count_ > 0) {
    const Instant newest = at(count_ - 1).point.Timestamp;
    std::size_t start = count_;  // first sample of the prefix
    while (start > 0) {
      const Sample& s = at(start - 1);
      bool stale = newest - s.point.Timestamp > kMaxAge;
      // The first failing sample ends the walk, even if older ones would pass, so the stretch has
      // no holes. If the newest fails, the prefix is empty.
      if (stale || s.gs < kMovingGS || headingDiffDeg(s.heading, heading) > kMaxHeadingDiff) break;
      --start;
    }
    prefix.reserve(count_ - start);
    for (std::size_t i = start; i < count_; ++i) prefix.push_back(at(i).point);
  }
  Reset();
  return prefix;
}

void RollBuffer::Reset() {
  samples_.clear();
  head_ = 0;
  count_ = 0;
  last_ = Instant{};
}

void logRollPrefix(const std::vector<aviation::LandingPoint>& points) {
  if (points.empty()) return;
  auto span = points.back().Timestamp - points.front().Timestamp;
  // Integer division drops the part below a tenth: 12345 ms is logged as 12300 ms.
  auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(span) / 100 * 100;
  log::info("takeoff roll: backfilled pre-gate trail", {{"points", points.size()},
                                                        {"span", tenths},
                                                        {"from_ias", points.front().Speed},
                                                        {"to_ias", points.back().Speed}});
}

}  // namespace vorna::telemetry
