#pragma once
// The runway analysis: a recorded trail and the runway end it used, turned into the numbers a
// pilot cares about — touchdown distance and centreline offset, firmness, runway remaining,
// rotation and lift-off positions, approach stability, a landing grade, and the trail in the
// runway's own frame. Pure functions; distances along and across the runway are measured on the
// line from this end's threshold to the opposite end's, positive to the right of the direction
// of travel.

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "aviation/flight.h"
#include "aviation/runway.h"

namespace vorna::aviation {

LandingAnalysis analyze(const RunwayEnd& end, double tdLat, double tdLon, double tdRateFpm);

TakeoffAnalysis analyzeTakeoff(const RunwayEnd& end, double rotLat, double rotLon, double liftLat, double liftLon,
                               double centerlineDevM);

// Mean |centreline offset| of the on-ground points within 5000 m of the threshold; 0 when none.
double computeTakeoffCenterlineDev(const RunwayEnd& end, std::span<const LandingPoint> trail);

// How stable the final approach of `trail` was (the trail should end with the landing). Nothing
// when the trail has too few approach points between 100 and 1000 ft to judge.
std::optional<ApproachStability> computeApproachStability(std::span<const LandingPoint> trail);
std::optional<ApproachStability> computeApproachStabilityFor(std::span<const LandingPoint> trail, bool wideTolerances);

LandingQuality computeLandingQuality(bool inTouchdownZone, std::int64_t stabilityScore, double tdRateFpm,
                                     double centerlineDevM);

std::vector<RunwayFramePoint> projectTrail(const RunwayEnd& end, std::span<const LandingPoint> trail);

// How early a configuration item (gear, flaps) was set: decided by the first airborne point that
// meets `isSet`. Returns (score, height above ground of that point).
template <typename Pred>
std::pair<std::int64_t, double> scoreConfigTiming(std::span<const LandingPoint> points, Pred isSet) {
  bool anyAirborne = false;
  for (const LandingPoint& p : points) {
    if (p.OnGround) continue;
    anyAirborne = true;
    if (!isSet(p)) continue;
    const double h = p.AltAGL;
    const std::int64_t score = h >= 900 ? 5 : h >= 500 ? 3 : h > 0 ? 1 : 0;
    return {score, h};
  }
  // Never seen set while flying: the item may be fixed (a fixed gear), which is not the pilot's fault.
  return anyAirborne ? std::pair<std::int64_t, double>{3, 0} : std::pair<std::int64_t, double>{0, 0};
}

}  // namespace vorna::aviation
