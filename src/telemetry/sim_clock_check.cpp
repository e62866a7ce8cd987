#include "telemetry/sim_clock_check.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"

namespace vorna::telemetry {
namespace {

constexpr double kSecondsPerDay = 86400;

double seconds(Instant::duration d) { return std::chrono::duration<double>(d).count(); }

// The shortest way round the clock face, so midnight is not a jump.
double dayStep(double from, double to) {
  double d = to - from;
  if (d < -kSecondsPerDay / 2) d += kSecondsPerDay;
  if (d > kSecondsPerDay / 2) d -= kSecondsPerDay;
  return d;
}

// A missing or near-zero rate says nothing; the simulator is taken to run at real time.
double reportedRate(double raw) { return std::isfinite(raw) && raw >= 0.1 ? raw : 1.0; }

}  // namespace

bool SimClockCheck::Observe(Instant at, double zuluSeconds, double rate, bool paused) {
  if (!std::isfinite(zuluSeconds) || !(zuluSeconds > 0)) return false;
  if (!hasZulu_) {
    hasZulu_ = true;
    lastZulu_ = zuluSeconds;
    lastAt_ = at;
    return false;
  }
  // A timestamp that went back (the computer's clock was set) adds no wall time.
  const double wall = std::max(0.0, seconds(at - lastAt_));
  Step step{at, wall, dayStep(lastZulu_, zuluSeconds), 0};
  // The simulator clock stands still while paused, but a change made during the pause still counts.
  if (!paused) step.expected = wall * reportedRate(rate);
  lastZulu_ = zuluSeconds;
  if (at > lastAt_) lastAt_ = at;

  window_.push_back(step);
  const auto keep = std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(kWindowSeconds));
  while (window_.size() > 1 && window_.front().at < lastAt_ - keep) window_.pop_front();
  if (moved_) return false;

  double wallSum = 0, simSum = 0, expectedSum = 0;
  for (const Step& s : window_) {
    wallSum += s.wall;
    simSum += s.sim;
    expectedSum += s.expected;
  }
  const char* reason = nullptr;
  if (simSum < -kBackSeconds) {
    reason = "set back";
  } else if (simSum - expectedSum > kAheadSeconds && simSum > kMaxRatio * expectedSum) {
    reason = "ahead of wall time";
  }
  if (!reason) return false;
  moved_ = true;
  log::debug("time tracker: simulator clock moved",
             {{"reason", reason}, {"sim_step_s", simSum}, {"wall_step_s", wallSum}, {"expected_sim_s", expectedSum}});
  return true;
}

}  // namespace vorna::telemetry
