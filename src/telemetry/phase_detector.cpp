/*
 * Turns a stream of simulator frames into confirmed flight phases, and counts go-arounds,
 * touch-and-goes and full stops. Each frame first updates the contact times and any waiting
 * go-around, then is classified into a candidate phase that depends on the current phase as well
 * as on the frame. A candidate must repeat on consecutive frames before it becomes current, except
 * a touch-and-go, which is taken at once. A confirmed change updates the landing speeds and
 * counters before the callback hears of it. Frames must arrive in time order, since the windows
 * compare their timestamps.
 */
#include "telemetry/phase_detector.h"

#include <chrono>
#include <utility>

namespace vorna::telemetry {
namespace {

using namespace std::chrono_literals;

// Thresholds: knots, feet, feet per minute.
constexpr double kStoppedGS = 3;
constexpr double kRollIAS = 40;
constexpr double kRollGS = 15;
constexpr double kRollEndSpeed = 40;
constexpr auto kBounceWindow = 5s;
constexpr double kBounceAGL = 50;
constexpr double kBounceIASVFR = 40;
constexpr double kBounceIASIFR = 60;
constexpr auto kRecentGroundContact = 15s;
constexpr auto kRecentlyAirborne = 10s;
constexpr double kClimbVS = 300;
constexpr double kGoAroundVS = 500;
constexpr double kGoAroundCeilingAGL = 3000;
constexpr double kGoAroundClimbOut = 500;
constexpr double kApproachVS = -200;
constexpr double kApproachMSL = 10000;
constexpr double kApproachHoldVS = 500;
constexpr double kApproachMaxIAS = 250;
constexpr auto kDescentDwell = 5s;
constexpr double kLevelBand = 200;
constexpr double kDescentVS = -300;
constexpr auto kSustainedAcceleration = 800ms;

// The first sighting counts as one, so Landing is confirmed on the second frame in a row and the
// other phases that wait on the third.
constexpr int confirmationFrames(Phase p) { return p == Phase::Landing ? 2 : 3; }

bool approachMode(const sim::Frame& f) { return f.ApproachFinal || f.ApproachType != 0; }

bool landingConfiguration(const sim::Frame& f) { return f.GearPosition > 0.5 || f.FlapPosition > 0.1; }

}  // namespace

PhaseDetector::PhaseDetector(TransitionCallback onTransition) : onTransition_(std::move(onTransition)) {}

// Anything but "IFR", an empty string included, selects the VFR thresholds. The choice lies
// outside the state that Reset clears, so it survives into the next flight.
void PhaseDetector::SetFlightRules(std::string_view rules) { vfr_ = rules != "IFR"; }

void PhaseDetector::Reset() { s_ = State{}; }

void PhaseDetector::Update(const sim::Frame& frame) {
  if (frame.OnGround) {
    s_.lastGroundContactTime = frame.Timestamp;
    s_.hadGroundContact = true;
  } else {
    s_.lastAirborneTime = frame.Timestamp;
  }

  // A go-around counts only once the aircraft has really climbed away, and never after it
  // touched the ground again.
  if (s_.pendingGoAroundEntryAGL > 0) {
    if (frame.AltitudeAGL >= s_.pendingGoAroundEntryAGL + kGoAroundClimbOut) {
      ++s_.goArounds;
      s_.pendingGoAroundEntryAGL = 0;
    } else if (frame.OnGround) {
      s_.pendingGoAroundEntryAGL = 0;
    }
  }

  const Phase candidate = classify(frame);
  if (candidate == s_.current) {
    s_.pendingPhase = s_.current;
    s_.pendingCount = 0;
  } else if (candidate == s_.pendingPhase) {
    if (++s_.pendingCount >= confirmationFrames(candidate)) transition(candidate, frame);
  } else {
    s_.pendingPhase = candidate;
    s_.pendingCount = 1;
    // A touch-and-go is over within a few frames; waiting would miss it.
    if (candidate == Phase::TouchAndGo) transition(candidate, frame);
  }

  // Stored last, so that classification still compares this frame with the one before it.
  s_.prevFrame = frame;
}

Phase PhaseDetector::classify(const sim::Frame& f) {
  // This holds only on the first ground frame after an airborne one; the second frame Landing
  // needs must come from classifyGround.
  if (f.OnGround && s_.wasAirborne && s_.prevFrame && !s_.prevFrame->OnGround) {
    return Phase::Landing;
  }
  // A bounce: briefly airborne again right after touchdown is still the landing.
  const double bounceIAS = vfr_ ? kBounceIASVFR : kBounceIASIFR;
  // The window runs from the confirmed Landing, and must be tested before classifyAir, which would
  // call the hop a climb or cruise.
  if (!f.OnGround && !isZero(s_.lastLandingTime) && f.Timestamp - s_.lastLandingTime < kBounceWindow &&
      f.AltitudeAGL < kBounceAGL && f.IndicatedAirspeed > bounceIAS) {
    return Phase::Landing;
  }
  return f.OnGround ? classifyGround(f) : classifyAir(f);
}

Phase PhaseDetector::classifyGround(const sim::Frame& f) {
  const Phase cur = s_.current;
  if (f.GroundSpeed < kStoppedGS) {
    // Landed is reached only from a landing or touch-and-go; once it is current, further standing
    // frames give Taxi or Parked.
    if (cur == Phase::Landing || cur == Phase::TouchAndGo) return Phase::Landed;
    return f.EnginesRunning ? Phase::Taxi : Phase::Parked;
  }
  if (cur == Phase::Landing) {
    if (isAccelerating(f)) return Phase::TouchAndGo;
    if (f.GroundSpeed < kRollEndSpeed && f.IndicatedAirspeed < kRollEndSpeed) return Phase::Taxi;
    return Phase::Landing;
  }
  if (f.IndicatedAirspeed > kRollIAS && f.GroundSpeed > kRollGS) {
    // A fast roll right after flight is the landing roll, not a takeoff.
    if (cur == Phase::Cruise || cur == Phase::Descent || cur == Phase::Approach || cur == Phase::GoAround) {
      return Phase::Landing;
    }
    // Keeps a touchdown first seen on the previous frame alive, for example one out of Climb, so
    // that it can reach its second frame.
    if (s_.pendingPhase == Phase::Landing) return Phase::Landing;
    if (recentGroundContact(f.Timestamp) && recentlyAirborne(f.Timestamp) &&
        (prevPhaseWas(Phase::Landing) || prevPhaseWas(Phase::Approach))) {
      return Phase::Landing;
    }
    return Phase::Takeoff;
  }
  return Phase::Taxi;
}

Phase PhaseDetector::classifyAir(const sim::Frame& f) {
  s_.wasAirborne = true;
  const Phase cur = s_.current;
  const double vs = f.VerticalSpeed;
  const bool apprMode = approachMode(f);
  const bool belowApproachAltitude = f.Altitude < kApproachMSL;

  // Between 300 and 500 ft/min even a current GoAround gives Climb; that change leaves the
  // go-around waiting for its count.
  if (vs > kClimbVS) {
    // Climbing away from an approach is a go-around, unless it is the climb after a touch.
    if (vs > kGoAroundVS && cur == Phase::Approach && f.AltitudeAGL < kGoAroundCeilingAGL &&
        !recentGroundContact(f.Timestamp)) {
      return Phase::GoAround;
    }
    if (vs > kGoAroundVS && cur == Phase::GoAround && !recentGroundContact(f.Timestamp)) {
      return Phase::GoAround;
    }
    return Phase::Climb;
  }
  // From Descent the approach mode must wait 5 s; the configuration test further down has no such
  // wait.
  if (apprMode && vs < kApproachVS && belowApproachAltitude &&
      ((cur == Phase::Descent && f.Timestamp - s_.descentEnteredAt >= kDescentDwell) || cur == Phase::Approach)) {
    return Phase::Approach;
  }
  if (cur == Phase::Approach && apprMode && vs < kApproachHoldVS && belowApproachAltitude) {
    return Phase::Approach;
  }
  if (!apprMode && belowApproachAltitude && vs < kApproachVS && landingConfiguration(f) &&
      f.IndicatedAirspeed < kApproachMaxIAS && (cur == Phase::Descent || cur == Phase::Approach)) {
    return Phase::Approach;
  }
  if (cur == Phase::Approach && belowApproachAltitude && landingConfiguration(f) && vs < kApproachHoldVS) {
    return Phase::Approach;
  }
  if (vs < kDescentVS) return Phase::Descent;
  // Cruise means level flight at any altitude. What falls between the bands goes by sign: 250
  // ft/min is Climb, -250 is Descent.
  if (vs > -kLevelBand && vs < kLevelBand) return Phase::Cruise;
  if (vs > 0) return Phase::Climb;
  return Phase::Descent;
}

// Lowers the minimum speed of the roll as it goes, so it must see each rolling frame of a landing.
// Under VFR, a touchdown at 60 knots that slowed to 54 is accelerating above 62; under IFR, 130
// slowed to 115 needs more than 130.
bool PhaseDetector::isAccelerating(const sim::Frame& f) {
  if (!s_.prevFrame) return false;
  const double ias = f.IndicatedAirspeed;
  if (s_.landingMinIAS == 0 || ias < s_.landingMinIAS) s_.landingMinIAS = ias;

  const double drop = vfr_ ? 5 : 10;
  const double rise = vfr_ ? 8 : 15;
  if (s_.landingMinIAS < s_.landingEntryIAS - drop && ias > s_.landingMinIAS + rise) return true;
  if (!vfr_) return false;

  // Light aircraft accelerate gently on a touch-and-go: a small but sustained rise counts too.
  if (s_.landingMinIAS < s_.landingEntryIAS - 1 && ias > s_.landingMinIAS + 2 &&
      ias >= s_.prevFrame->IndicatedAirspeed) {
    if (isZero(s_.firstAccelTime)) s_.firstAccelTime = f.Timestamp;
    return f.Timestamp - s_.firstAccelTime >= kSustainedAcceleration;
  }
  s_.firstAccelTime = {};
  return false;
}

bool PhaseDetector::recentGroundContact(Instant t) const {
  return s_.hadGroundContact && t - s_.lastGroundContactTime < kRecentGroundContact;
}

bool PhaseDetector::recentlyAirborne(Instant t) const {
  return !isZero(s_.lastAirborneTime) && t - s_.lastAirborneTime < kRecentlyAirborne;
}

bool PhaseDetector::prevPhaseWas(Phase p) const {
  for (Phase q : s_.recentPhases) {
    if (q == p) return true;
  }
  return false;
}

void PhaseDetector::transition(Phase to, const sim::Frame& f) {
  const Phase from = s_.current;
  if (to == from) return;

  // The ring holds phases that were left, never the current one, and overwrites the oldest.
  s_.recentPhases[s_.recentIdx % s_.recentPhases.size()] = from;
  ++s_.recentIdx;
  s_.current = to;
  s_.pendingPhase = to;
  s_.pendingCount = 0;

  if (to == Phase::Descent) s_.descentEnteredAt = f.Timestamp;
  if (from == Phase::Descent) s_.descentEnteredAt = {};

  if (to == Phase::Landing) {
    // Re-entering Landing within the bounce window keeps the speeds of the first touchdown.
    const bool bounce = !isZero(s_.lastLandingTime) && f.Timestamp - s_.lastLandingTime < kBounceWindow;
    if (!bounce) {
      s_.landingEntryIAS = f.IndicatedAirspeed;
      s_.landingMinIAS = f.IndicatedAirspeed;
    }
    s_.firstAccelTime = {};
    s_.lastLandingTime = f.Timestamp;
  }
  // The step to TouchAndGo keeps the speeds, so a quick return to Landing is still measured
  // against the first touchdown.
  if (from == Phase::Landing && to != Phase::TouchAndGo) {
    s_.landingEntryIAS = 0;
    s_.landingMinIAS = 0;
  }

  if (to == Phase::GoAround) {
    // A go-around started at ground level must still be waiting for its climb-out.
    s_.pendingGoAroundEntryAGL = f.AltitudeAGL > 0 ? f.AltitudeAGL : 0.001;
  }
  // Going on to Climb keeps the go-around waiting, as the 500 ft may be gained only there.
  if (from == Phase::GoAround && to != Phase::Climb) s_.pendingGoAroundEntryAGL = 0;

  if (to == Phase::TouchAndGo) ++s_.touchAndGos;
  if (from == Phase::Landing && (to == Phase::Taxi || to == Phase::Landed)) ++s_.fullStops;

  // Called last, so the callback finds the new phase and counters already in place.
  if (onTransition_) onTransition_(PhaseTransition{from, to, f.Timestamp, f});
}

}  // namespace vorna::telemetry
