#pragma once
// Judges the simulator's clock against wall time, to tell a clock that was moved (hours skipped,
// set back, a simulation rate the frames do not show) from one that only looks uneven.
//
// Frame timestamps are taken when a frame is read or assembled, the simulator clock when the
// simulator produced it. A stalled simulator, a connector that reads a backlog in one go, or an
// adapter that re-sends its last values with a fresh timestamp pairs a tiny wall step with a large
// simulator step (or the reverse), so no single pair of frames can be judged. The check therefore
// compares both clocks over the last stretch of wall time, where such steps even out.
//
// Not safe for concurrent use: the time tracker calls it with the recorder's lock held.

#include <deque>

#include "core/instant.h"

namespace vorna::telemetry {

class SimClockCheck {
 public:
  // The stretch of wall time both clocks are compared over.
  static constexpr double kWindowSeconds = 20;
  // The simulator clock may run this many times faster than its reported rate...
  static constexpr double kMaxRatio = 10;
  // ...and this far ahead of it, before it counts as moved: more than any stall or backlog
  // catches up, less than a deliberate change of the time of day.
  static constexpr double kAheadSeconds = 120;
  // Nothing honest moves the simulator clock backwards by more than float noise.
  static constexpr double kBackSeconds = 10;

  // One frame: its timestamp, the simulator's time of day (seconds after midnight; 0 or not a
  // number when not reported), the reported rate, and whether the simulation is paused.
  // Returns true the first time the clock is judged moved; the reason is logged at debug level.
  bool Observe(Instant at, double zuluSeconds, double rate, bool paused);

  bool Moved() const { return moved_; }

 private:
  struct Step {
    Instant at;
    double wall = 0;      // seconds of wall time since the previous frame
    double sim = 0;       // seconds the simulator clock moved, brought into the day
    double expected = 0;  // seconds it should have moved at the reported rate
  };

  std::deque<Step> window_;
  Instant lastAt_{};
  double lastZulu_ = 0;
  bool hasZulu_ = false;
  bool moved_ = false;
};

}  // namespace vorna::telemetry
