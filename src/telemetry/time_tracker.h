#pragma once
// Measures one flight's real (wall-clock), simulated and paused time from the frame timestamps,
// keeps the highest simulation rate, and flags time compression and jumps of the simulator's
// clock. Frame timestamps are the only time source, so a flight replayed from recorded frames
// measures the same as it did live.
//
// Not safe for concurrent use: the recorder calls it with its lock held.

#include <chrono>

#include "core/instant.h"
#include "sim/frame.h"
#include "telemetry/sim_clock_check.h"

namespace vorna::telemetry {

using Duration = std::chrono::nanoseconds;

struct TimeSummary {
  Duration RealDuration{};
  Duration SimDuration{};
  Duration PausedDuration{};
  double MaxSimRate = 1.0;
  bool WasCompressed = false;
  bool WasManipulated = false;
};

class TimeTracker {
 public:
  // A rate at or above this counts as time compression.
  static constexpr double kCompressedRate = 1.5;

  void Reset() { *this = TimeTracker(); }

  void Start(Instant t);
  // Closes an open pause at t. Nothing when not tracking.
  void Stop(Instant t);
  // One frame while tracking; ignored (not even remembered) otherwise.
  void Update(const sim::Frame& f);

  // Start to end (the stop, else the last frame) less every pause, the open one included.
  Duration RealDuration() const;
  Duration SimDuration() const;
  Duration PausedDuration() const;
  double RealHours() const;
  double SimHours() const;

  double MaxSimRate() const { return maxSimRate_; }
  bool WasCompressed() const { return wasCompressed_; }
  bool WasTimeManipulated() const { return clock_.Moved(); }
  bool IsTracking() const { return isTracking_; }
  bool IsPaused() const { return isPaused_; }
  TimeSummary Summary() const;

  // Carries time measured before a restart: moves the start back by the real seconds and adds
  // the simulated seconds; non-positive values change nothing.
  void AddAccumulated(double realSeconds, double simSeconds);

 private:
  Instant end() const { return isZero(endTime_) ? lastWallTime_ : endTime_; }

  Instant startTime_{};
  Instant endTime_{};
  bool isTracking_ = false;
  bool isPaused_ = false;
  Instant pauseStart_{};
  Duration totalPaused_{};
  double simTimeAccum_ = 0;  // seconds
  Instant lastWallTime_{};
  double maxSimRate_ = 1.0;
  bool wasCompressed_ = false;
  SimClockCheck clock_;
};

}  // namespace vorna::telemetry
