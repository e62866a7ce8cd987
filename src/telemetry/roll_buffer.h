#pragma once
// A short history of the ground track while no flight is being recorded. A flight started
// automatically begins part-way down the runway (the start needs a sustained fast roll); the
// part of the takeoff roll before that moment is taken from here and put in front of the
// detailed trail.
//
// Not safe for concurrent use: the recorder calls it with its lock held.

#include <chrono>
#include <cstddef>
#include <vector>

#include "aviation/flight.h"
#include "core/instant.h"
#include "sim/frame.h"

namespace vorna::telemetry {

// Smallest angle between two headings, degrees in [0, 180].
double headingDiffDeg(double a, double b);

class RollBuffer {
 public:
  static constexpr std::size_t kCapacity = 1200;  // two minutes at ten samples a second
  static constexpr std::chrono::milliseconds kMinSpacing{100};
  static constexpr std::chrono::seconds kMaxAge{90};
  static constexpr double kMaxHeadingDiff = 20;  // degrees
  static constexpr double kMovingGS = 1;         // knots, at least

  RollBuffer() { samples_.reserve(kCapacity); }

  // One idle frame: kept when on the ground, not paused, and at least 0.1 s after the newest
  // sample (or earlier than it: the clock went back). The oldest sample makes room.
  void Add(const sim::Frame& f);

  // The continuous straight, moving stretch that leads into a start on `heading`, oldest first.
  // Empties the buffer whatever the result.
  std::vector<aviation::LandingPoint> TakePrefix(double heading);

  void Reset();
  std::size_t Size() const { return count_; }

 private:
  struct Sample {
    aviation::LandingPoint point;  // rounded as the detailed trail
    double gs = 0;                 // unrounded
    double heading = 0;            // unrounded
  };
  // The i-th sample, oldest first.
  const Sample& at(std::size_t i) const { return samples_[(head_ + i) % kCapacity]; }

  // A ring over a fixed block: adding a sample never moves the others.
  std::vector<Sample> samples_;
  std::size_t head_ = 0;  // index of the oldest sample
  std::size_t count_ = 0;
  Instant last_{};
};

// Logs the backfilled stretch; nothing for an empty one.
void logRollPrefix(const std::vector<aviation::LandingPoint>& points);

}  // namespace vorna::telemetry
