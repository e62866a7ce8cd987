#pragma once
// Off-blocks detection while no flight is being recorded. The recorder only decides that a
// flight is under way on the takeoff roll; the block clock starts the flight's time tracker
// earlier, when the aircraft first moves under its own power, so that the flight's date and
// time run from off-blocks and the taxi-out time can be measured. Shutting down again before a
// takeoff throws the measurement away.
//
// Not safe for concurrent use: the recorder calls it with its lock held.

#include "core/instant.h"
#include "sim/frame.h"
#include "telemetry/phase.h"
#include "telemetry/time_tracker.h"

namespace vorna::telemetry {

class BlockClock {
 public:
  // Consecutive moving frames that mean "off blocks".
  static constexpr int kRollFrames = 3;
  static constexpr double kMovingGS = 3;  // knots, at least

  // One frame while the recorder is idle; `phase` is the phase detector's current phase. The
  // clock drives `tracker`: it resets and starts it at off-blocks, feeds it while running, and
  // resets it when the aircraft parks again first.
  void Update(const sim::Frame& f, Phase phase, TimeTracker& tracker);

  void Reset() { *this = BlockClock(); }

  bool Running() const { return running_; }
  Instant OffBlocks() const { return blockStart_; }  // unset unless running
  int RollFrames() const { return rollFrames_; }

 private:
  bool running_ = false;
  int rollFrames_ = 0;
  Instant firstMove_{};
  Instant blockStart_{};
};

}  // namespace vorna::telemetry
