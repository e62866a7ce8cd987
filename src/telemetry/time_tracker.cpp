#include "telemetry/time_tracker.h"

#include <algorithm>
#include <cmath>

namespace vorna::telemetry {
namespace {

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// Simulated seconds as a duration. A simulator reporting an absurd rate can push the sum past
// what a duration holds; it is capped rather than overflowing.
Duration fromSeconds(double s) {
  constexpr double kMax = 9.0e9;  // about 285 years, below the nanosecond range
  if (!(s > 0)) return Duration{};
  return Duration(static_cast<Duration::rep>(std::min(s, kMax) * 1e9));
}

// Jitter around real time and a missing rate both count as real time.
double effectiveRate(double raw) {
  if ((raw > 0.8 && raw < 1.5) || raw < 0.1) return 1.0;
  return raw;
}

}  // namespace

void TimeTracker::Start(Instant t) {
  startTime_ = t;
  lastWallTime_ = t;
  isTracking_ = true;
}

void TimeTracker::Stop(Instant t) {
  if (!isTracking_) return;
  if (isPaused_) {
    totalPaused_ += std::max(Duration{}, t - pauseStart_);
    isPaused_ = false;
  }
  endTime_ = t;
  isTracking_ = false;
}

void TimeTracker::Update(const sim::Frame& f) {
  if (!isTracking_) return;
  double dt = seconds(f.Timestamp - lastWallTime_);

  if (f.IsPaused && !isPaused_) {
    isPaused_ = true;
    pauseStart_ = f.Timestamp;
  } else if (!f.IsPaused && isPaused_) {
    // A clock that went back must not shorten the pauses already counted.
    totalPaused_ += std::max(Duration{}, f.Timestamp - pauseStart_);
    isPaused_ = false;
  }

  if (!f.IsPaused && !isPaused_) {
    double rate = effectiveRate(f.SimRate);
    maxSimRate_ = std::max(maxSimRate_, rate);
    if (rate >= kCompressedRate) wasCompressed_ = true;
    // A timestamp earlier than the last one adds no time instead of taking some away.
    if (dt > 0) simTimeAccum_ += rate * dt;
  }

  clock_.Observe(f.Timestamp, f.SimZuluTime, f.SimRate, f.IsPaused);
  lastWallTime_ = f.Timestamp;
}

Duration TimeTracker::PausedDuration() const {
  Duration paused = totalPaused_;
  if (isPaused_) paused += std::max(Duration{}, end() - pauseStart_);
  return paused;
}

Duration TimeTracker::RealDuration() const {
  Duration real = (end() - startTime_) - PausedDuration();
  return std::max(Duration{}, real);
}

Duration TimeTracker::SimDuration() const { return fromSeconds(simTimeAccum_); }

double TimeTracker::RealHours() const { return seconds(RealDuration()) / 3600; }
double TimeTracker::SimHours() const { return seconds(SimDuration()) / 3600; }

TimeSummary TimeTracker::Summary() const {
  return TimeSummary{RealDuration(), SimDuration(), PausedDuration(), maxSimRate_, wasCompressed_, clock_.Moved()};
}

void TimeTracker::AddAccumulated(double realSeconds, double simSeconds) {
  if (realSeconds > 0) startTime_ -= fromSeconds(realSeconds);
  if (simSeconds > 0) simTimeAccum_ += simSeconds;
}

}  // namespace vorna::telemetry
