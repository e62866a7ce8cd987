/*
 * Follows each landing as a small state machine fed one frame at a time, in time order. A
 * touchdown opens the landing and the lowest airspeed of the roll is tracked. A lift-off after
 * renewed acceleration, or a near stop, closes and counts it.
 */
#include "telemetry/touch_and_go.h"

#include <algorithm>

namespace vorna::telemetry {

double VrTGDetector::referenceSpeed() const {
  if (s_.rotationIAS > 0) return s_.rotationIAS;
  if (s_.landingEntryIAS > 0) return 0.92 * s_.landingEntryIAS;
  return 0;
}

void VrTGDetector::Process(const sim::Frame& f) {
  const double ias = f.IndicatedAirspeed;
  if (!f.OnGround) s_.wasAirborne = true;

  // A first frame on the ground also looks like a touchdown, since prevOnGround starts false;
  // wasAirborne rules it out.
  bool touchdown = f.OnGround && !s_.prevOnGround && s_.wasAirborne;
  bool outsideBounce = isZero(s_.lastLandingTime) || f.Timestamp - s_.lastLandingTime >= kBounceWindow;
  if (touchdown && outsideBounce) {
    s_.inLanding = true;
    s_.landingEntryIAS = s_.landingMinIAS = ias;
    s_.decelReached = s_.accelReached = s_.tgConfirmed = false;
    s_.lastLandingTime = f.Timestamp;
  }

  if (s_.inLanding && f.OnGround) {
    s_.landingMinIAS = std::min(s_.landingMinIAS, ias);
    double ref = referenceSpeed();
    if (ref > 0) {
      if (s_.landingMinIAS < 0.9 * ref) s_.decelReached = true;
      // With a reference of 100 knots, slowing to 85 and regaining 88.1 sets it.
      if (s_.decelReached && ias > s_.landingMinIAS + 0.03 * ref) s_.accelReached = true;
    }
  }

  if (s_.inLanding && s_.accelReached && !f.OnGround && s_.prevOnGround) {
    ++s_.touchAndGos;
    s_.tgConfirmed = true;
    s_.inLanding = false;
  }

  if (s_.inLanding && f.OnGround && ias < 30 && f.GroundSpeed < 30 && !s_.accelReached) {
    ++s_.fullStops;
    s_.inLanding = false;
  }

  s_.prevOnGround = f.OnGround;
}

}  // namespace vorna::telemetry
