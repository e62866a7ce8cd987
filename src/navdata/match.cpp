/*
 * Picks the runway end that best fits an aircraft's position and heading. Landing and takeoff
 * share matchEnd, which discards ends by heading and distance, then scores the rest and returns a
 * copy of the best.
 */
#include "navdata/match.h"

#include <cmath>

#include "aviation/geo.h"

namespace vorna::navdata {
namespace {

using namespace aviation::geo;

std::optional<aviation::RunwayEnd> matchEnd(std::span<const aviation::RunwayEnd> ends, double heading, double lat,
                                            double lon) {
  const aviation::RunwayEnd* best = nullptr;
  double bestScore = -1;
  for (const aviation::RunwayEnd& e : ends) {
    const double d = absHeadingDiff(heading, e.HeadingDegT);
    if (d > 30) continue;
    const double r = haversineM(lat, lon, e.Latitude, e.Longitude);
    if (r > 1.5 * static_cast<double>(e.LengthFt) * aviation::kMetresPerFoot) continue;
    const double x = crossTrackDistance(e.Latitude, e.Longitude, e.OppositeLatitude, e.OpositeLongitude, lat, lon);
    // 5 degrees off, 300 m away and 10 m beside the centreline give 100 - 5 - 3 - 20 = 72.
    // Sideways offset weighs most, which separates parallel runways. A score of -1 or less never
    // matches, and on a tie the earlier end stays.
    const double score = 100 - d - r / 100 - 2 * std::abs(x);
    if (score > bestScore) {
      bestScore = score;
      best = &e;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace

std::optional<aviation::RunwayEnd> matchLandingRunway(std::span<const aviation::RunwayEnd> ends, double tdHeading,
                                                      double tdLat, double tdLon) {
  return matchEnd(ends, tdHeading, tdLat, tdLon);
}

std::optional<aviation::RunwayEnd> matchTakeoffRunway(std::span<const aviation::RunwayEnd> ends, double rotHeading,
                                                      double rotLat, double rotLon) {
  return matchEnd(ends, rotHeading, rotLat, rotLon);
}

}  // namespace vorna::navdata
