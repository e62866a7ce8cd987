#pragma once
// Judges every landing of a flight as a touch-and-go or a full stop from the airspeed over the
// ground roll: a roll that slows clearly below the reference speed (the takeoff's rotation
// speed, or 92 % of the touchdown speed when no rotation was seen) and then accelerates again
// before the wheels leave the ground is a touch-and-go; one that slows below 30 knots is a full
// stop. A lift-off without that pattern is neither; the recorder makes up the missing full stop
// at the end of the flight.
//
// Not safe for concurrent use: the recorder calls it with its lock held.

#include <chrono>
#include <cstdint>

#include "core/instant.h"
#include "sim/frame.h"

namespace vorna::telemetry {

class VrTGDetector {
 public:
  // Touchdowns this close to the last one are bounces of the same landing.
  static constexpr std::chrono::seconds kBounceWindow{10};

  // One frame of the flight being recorded.
  void Process(const sim::Frame& f);

  void SetRotationIAS(double knots) { s_.rotationIAS = knots; }
  double RotationIAS() const { return s_.rotationIAS; }
  std::int64_t TouchAndGos() const { return s_.touchAndGos; }
  std::int64_t FullStops() const { return s_.fullStops; }
  void AddFullStop() { ++s_.fullStops; }
  // The counts a resumed flight had reached before the restart.
  void RestoreCounts(std::int64_t touchAndGos, std::int64_t fullStops) {
    s_.touchAndGos = touchAndGos;
    s_.fullStops = fullStops;
  }
  bool InLanding() const { return s_.inLanding; }

  void Reset() { s_ = State{}; }

 private:
  double referenceSpeed() const;

  struct State {
    double rotationIAS = 0;  // knots; 0 when unknown
    bool wasAirborne = false;
    bool prevOnGround = false;
    bool inLanding = false;
    double landingEntryIAS = 0;
    double landingMinIAS = 0;
    bool decelReached = false;
    bool accelReached = false;
    bool tgConfirmed = false;
    Instant lastLandingTime{};
    std::int64_t touchAndGos = 0;
    std::int64_t fullStops = 0;
  };
  State s_;
};

}  // namespace vorna::telemetry
