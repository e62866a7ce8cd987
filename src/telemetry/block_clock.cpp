/*
 * Starts the time tracker once enough moving frames follow each other, then feeds it until a
 * Parked phase discards the measurement.
 */
#include "telemetry/block_clock.h"

#include "core/log.h"

namespace vorna::telemetry {

void BlockClock::Update(const sim::Frame& f, Phase phase, TimeTracker& tracker) {
  if (phase == Phase::Parked) {
    if (running_) {
      log::debug("block clock: shut down before takeoff, discarding taxi-out");
      tracker.Reset();
      running_ = false;
      blockStart_ = Instant{};
    }
    rollFrames_ = 0;
    return;
  }
  if (running_) {
    tracker.Update(f);
    return;
  }
  bool moving = f.OnGround && f.EnginesRunning && f.GroundSpeed >= kMovingGS && !f.IsPaused;
  if (!moving) {
    rollFrames_ = 0;
    return;
  }
  // Confirmation comes later than the movement, so the start is remembered: moving frames at 10,
  // 11 and 12 s start the tracker at 10 s.
  if (++rollFrames_ == 1) firstMove_ = f.Timestamp;
  if (rollFrames_ < kRollFrames) return;

  tracker.Reset();
  tracker.Start(firstMove_);
  tracker.Update(f);
  running_ = true;
  blockStart_ = firstMove_;
  log::info("block clock: off blocks", {{"at", formatRFC3339(blockStart_)}});
}

}  // namespace vorna::telemetry
