/*
 * Rounds headings for storage; 359.996 becomes 360 and then wraps to 0.
 */
#include "telemetry/heading.h"

#include <cmath>

namespace vorna::telemetry {

double roundHeading(double x) {
  double r = std::round(x * 100) / 100;
  if (r >= 360) r -= 360;
  if (r < 0) r += 360;
  return r + 0.0;
}

}  // namespace vorna::telemetry
