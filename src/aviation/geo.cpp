/*
 * Computes distances, bearings, runway-relative offsets and the sun's elevation, taking degrees
 * and working in radians inside. haversine and bearing are the base: relativeToLine joins them
 * into an angle and a distance, from which the cross-track and along-runway functions take the
 * sine and the cosine. projectMeters goes the other way, from a bearing and a distance to a point.
 */
#include "aviation/geo.h"

#include <date/date.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorna::aviation::geo {
namespace {

// The loops "subtract 360 while above 180" never end for huge or infinite input; the remainder
// gives the same result for every finite value (each subtraction is exact) and NaN otherwise.
double wrap180(double deg) {
  // fmod keeps the sign and leaves less than a full turn, so one correction is enough: 270 becomes
  // -90 and -270 becomes 90. Both 180 and -180 stay as they are.
  double r = std::fmod(deg, 360.0);
  if (r > 180) r -= 360;
  if (r < -180) r += 360;
  return r;
}

// Polar position of a point as seen from the line's first point. The angle is not wrapped and can
// be near a full turn either way, which is harmless as long as only its sine and cosine are used.
struct Relative {
  double angleRad;  // bearing to the point minus bearing of the line
  double distanceM;
};

Relative relativeToLine(double lat1, double lon1, double lat2, double lon2, double pLat, double pLon) {
  const double lineBearing = bearing(lat1, lon1, lat2, lon2);
  const double pointBearing = bearing(lat1, lon1, pLat, pLon);
  return {toRad(pointBearing - lineBearing), haversineM(lat1, lon1, pLat, pLon)};
}

}  // namespace

double toRad(double deg) { return deg * std::numbers::pi / 180; }
double toDeg(double rad) { return rad * 180 / std::numbers::pi; }

double haversine(double lat1, double lon1, double lat2, double lon2, double radius) {
  const double phi1 = toRad(lat1);
  const double phi2 = toRad(lat2);
  const double sinDPhi = std::sin((phi2 - phi1) / 2);
  const double sinDLambda = std::sin(toRad(lon2 - lon1) / 2);
  // The longitude difference needs no wrapping at the date line: from 179 to -179 it is -358, and
  // the squared sine of half of that equals the one for 2 degrees.
  double a = sinDPhi * sinDPhi + std::cos(phi1) * std::cos(phi2) * sinDLambda * sinDLambda;
  // Rounding can push a just past 1 for nearly antipodal points; sqrt(1 - a) would be NaN.
  a = std::clamp(a, 0.0, 1.0);
  const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
  return radius * c;
}

double haversineNM(double lat1, double lon1, double lat2, double lon2) {
  return haversine(lat1, lon1, lat2, lon2, kEarthRadiusNM);
}

double haversineM(double lat1, double lon1, double lat2, double lon2) {
  return haversine(lat1, lon1, lat2, lon2, kEarthRadiusM);
}

bool isCrossCountry(double lat1, double lon1, double lat2, double lon2) {
  return haversineNM(lat1, lon1, lat2, lon2) > 50;
}

double bearing(double lat1, double lon1, double lat2, double lon2) {
  const double phi1 = toRad(lat1);
  const double phi2 = toRad(lat2);
  const double dLambda = toRad(lon2 - lon1);
  const double y = std::sin(dLambda) * std::cos(phi2);
  const double x = std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda);
  // y is the eastward and x the northward part, so this argument order measures clockwise from
  // north: due east gives 90.
  double deg = toDeg(std::atan2(y, x));
  if (deg < 0) deg += 360;  // atan2 is never below -180, so once is enough
  // A bearing a hair west of north rounds up to 360 itself; it is north.
  return deg >= 360 ? 0 : deg;
}

double crossTrackDistance(double lineLat1, double lineLon1, double lineLat2, double lineLon2, double pointLat,
                          double pointLon) {
  const Relative r = relativeToLine(lineLat1, lineLon1, lineLat2, lineLon2, pointLat, pointLon);
  // A point 1000 m out on bearing 100 from a line of bearing 90 lies about 174 m to the right.
  return std::sin(r.angleRad) * r.distanceM;
}

double distanceAlongRunway(double lineLat1, double lineLon1, double lineLat2, double lineLon2, double pointLat,
                           double pointLon) {
  if (haversineM(lineLat1, lineLon1, lineLat2, lineLon2) < 1) return 0;
  const Relative r = relativeToLine(lineLat1, lineLon1, lineLat2, lineLon2, pointLat, pointLon);
  // For the same 10 degrees and 1000 m this gives about 985 m; beyond 90 degrees off the line the
  // cosine, and so the result, turns negative.
  return std::cos(r.angleRad) * r.distanceM;
}

LatLon projectMeters(double lat, double lon, double bearingDeg, double distanceM) {
  const double delta = distanceM / kEarthRadiusM;
  const double theta = toRad(bearingDeg);
  const double phi1 = toRad(lat);
  const double lambda1 = toRad(lon);
  // The clamp keeps rounding near a pole from pushing the sine past 1, where asin returns NaN. The
  // new latitude is needed for the longitude below, so it comes first.
  const double phi2 = std::asin(
      std::clamp(std::sin(phi1) * std::cos(delta) + std::cos(phi1) * std::sin(delta) * std::cos(theta), -1.0, 1.0));
  const double lambda2 = lambda1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi1),
                                              std::cos(delta) - std::sin(phi1) * std::sin(phi2));
  // Going east across the date line can give 180.1, which becomes -179.9.
  return {toDeg(phi2), wrap180(toDeg(lambda2))};
}

double absHeadingDiff(double a, double b) {
  // 350 and 10 differ by 340, which the next line folds to 20; the remainder takes care of inputs
  // more than a turn apart.
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return d > 180 ? 360 - d : d;
}

double normalizeHeading(double deg) { return wrap180(deg); }

double sunElevation(Instant t, double lat, double lon) {
  // Rounds down, not towards zero, so an instant before 1970 also falls into its own day and the
  // time of day below is never negative.
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd{day};
  const date::sys_days jan1{ymd.year() / date::January / 1};
  // Counted from 1, so 1 January is day 1.
  const double dayOfYear = static_cast<double>((day - jan1).count() + 1);
  const auto secOfDay = std::chrono::duration_cast<std::chrono::seconds>(t - day).count();
  const double clockHours = static_cast<double>(secOfDay) / 3600.0;

  // Zero on day 81, near the March equinox, where the declination is zero too; around day 172 it
  // is close to 90 degrees and the declination peaks near 23.45.
  const double b = toRad((dayOfYear - 81) * 0.9863013698630136);  // 360 / 365 degrees per day
  const double equationOfTimeMin = 9.87 * std::sin(2 * b) - 7.53 * std::cos(b) - 1.5 * std::sin(b);
  const double declination = toRad(23.45 * std::sin(b));
  // The sun moves 15 degrees an hour, so 30 degrees east adds two hours. The sum may leave 0 to
  // 24, which does not matter because only the cosine of the hour angle is used.
  const double solarTime = clockHours + lon / 15 + equationOfTimeMin / 60;
  const double hourAngle = toRad((solarTime - 12) * 15);
  const double phi = toRad(lat);
  const double sinElevation = std::cos(hourAngle) * std::cos(phi) * std::cos(declination) +
                              std::sin(declination) * std::sin(phi);
  return toDeg(std::asin(std::clamp(sinElevation, -1.0, 1.0)));
}

bool isNight(Instant t, double lat, double lon) { return sunElevation(t, lat, lon) < -6; }

}  // namespace vorna::aviation::geo
