#pragma once
// Turning X-Plane's dataref values into a Frame: unit conversions, and the gear and flap positions
// picked from whichever datarefs the aircraft model fills.

#include <string>
#include <string_view>

#include "sim/frame.h"
#include "xplane/rref.h"
#include "xplane/webapi.h"

namespace vorna::xplane {

inline constexpr double kFeetPerMetre = 3.28084;
inline constexpr double kKnotsPerMetrePerSecond = 1.94384;

// A frame from the latest values and the aircraft's identity, cleaned with sanitizeFrame.
sim::Frame buildFrame(const rref::Values& v, const AircraftIdentity& aircraft, sim::Instant now);

// 0 = up, 1 = down. Falls back from the nose gear to the other gears, the handle, the handle
// status, and finally to "down" for an aircraft without retractable gear.
double resolveGearDeploy(const rref::Values& v);

// 0 = retracted, 1 = full. Falls back through the flap datarefs, the last being the deflection
// in degrees (40° counts as full).
double resolveFlapRatio(const rref::Values& v);

// The ICAO type a description suggests (for aircraft whose model gives none); empty if unknown.
std::string inferICAOFromDescription(std::string_view description);

}  // namespace vorna::xplane
