#pragma once
// Spherical-earth helpers for moving the emulated aircraft. Kept private to the emulators: the
// product's own geodesy lives in the aviation library, and an emulator must not share the code it
// is used to test.

#include <cmath>
#include <numbers>

namespace vorna::fakesim::geo {

inline constexpr double kEarthRadiusM = 6371000.0;
inline constexpr double kFtToM = 0.3048;
inline constexpr double kKtToMps = 1852.0 / 3600.0;
inline constexpr double kNmToM = 1852.0;
inline constexpr double kG = 9.80665;

inline double rad(double deg) { return deg * std::numbers::pi / 180.0; }
inline double deg(double r) { return r * 180.0 / std::numbers::pi; }
inline double norm360(double h) {
  h = std::fmod(h, 360.0);
  return h < 0 ? h + 360.0 : h;
}
// Signed difference to - from in (-180, 180].
inline double headingDelta(double from, double to) {
  double d = norm360(to - from);
  return d > 180 ? d - 360 : d;
}

struct LatLon {
  double lat = 0, lon = 0;
};

inline double distanceM(LatLon a, LatLon b) {
  double dLat = rad(b.lat - a.lat), dLon = rad(b.lon - a.lon);
  double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
             std::cos(rad(a.lat)) * std::cos(rad(b.lat)) * std::sin(dLon / 2) * std::sin(dLon / 2);
  return 2 * kEarthRadiusM * std::asin(std::min(1.0, std::sqrt(h)));
}

inline double bearingDeg(LatLon a, LatLon b) {
  double y = std::sin(rad(b.lon - a.lon)) * std::cos(rad(b.lat));
  double x = std::cos(rad(a.lat)) * std::sin(rad(b.lat)) -
             std::sin(rad(a.lat)) * std::cos(rad(b.lat)) * std::cos(rad(b.lon - a.lon));
  return norm360(deg(std::atan2(y, x)));
}

inline LatLon destination(LatLon a, double bearing, double distM) {
  double d = distM / kEarthRadiusM, b = rad(bearing), la = rad(a.lat), lo = rad(a.lon);
  double lat2 = std::asin(std::sin(la) * std::cos(d) + std::cos(la) * std::sin(d) * std::cos(b));
  double lon2 = lo + std::atan2(std::sin(b) * std::sin(d) * std::cos(la), std::cos(d) - std::sin(la) * std::sin(lat2));
  double lonDeg = deg(lon2);
  lonDeg = std::fmod(lonDeg + 540.0, 360.0) - 180.0;
  return {deg(lat2), lonDeg};
}

// Distance of p right (+) or left (-) of the course through `origin` with true heading `course`,
// and how far along that course p lies.
inline void trackOffsets(LatLon origin, double course, LatLon p, double& crossM, double& alongM) {
  double d = distanceM(origin, p);
  double delta = rad(headingDelta(course, bearingDeg(origin, p)));
  crossM = d * std::sin(delta);
  alongM = d * std::cos(delta);
}

}  // namespace vorna::fakesim::geo
