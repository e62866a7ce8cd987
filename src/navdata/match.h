#pragma once
// Which runway end a touchdown or a takeoff used: the end whose direction is within 30 degrees of
// the aircraft's heading, whose threshold is within one and a half runway lengths, scored by
// heading difference, distance and offset from the centreline.

#include <optional>
#include <span>

#include "aviation/runway.h"

namespace vorna::navdata {

std::optional<aviation::RunwayEnd> matchLandingRunway(std::span<const aviation::RunwayEnd> ends, double tdHeading,
                                                      double tdLat, double tdLon);
std::optional<aviation::RunwayEnd> matchTakeoffRunway(std::span<const aviation::RunwayEnd> ends, double rotHeading,
                                                      double rotLat, double rotLon);

}  // namespace vorna::navdata
