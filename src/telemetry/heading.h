#pragma once

namespace vorna::telemetry {

// The rounding of every stored heading: to 0.01 degree (halves away from zero), then brought
// into [0, 360). A negative zero becomes 0 so that it is not stored as "-0".
double roundHeading(double x);

}  // namespace vorna::telemetry
