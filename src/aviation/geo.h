#pragma once
// Spherical-earth helpers shared by the recorder, the runway analysis, navdata and the pages.
//
// Angles are degrees (north and east positive), coordinates WGS-84 taken on a sphere of the mean
// earth radius, with no ellipsoid correction: the results match what the stored flights were
// computed with, which matters more here than the last 0.5 % of accuracy. Every function is pure.

#include "core/instant.h"

namespace vorna::aviation::geo {

inline constexpr double kEarthRadiusM = 6371000.0;
inline constexpr double kEarthRadiusNM = 3440.065;  // the same radius: 6371 km / 1.852

double toRad(double deg);
double toDeg(double rad);

// Great-circle distance in the unit of `radius`.
double haversine(double lat1, double lon1, double lat2, double lon2, double radius);
double haversineNM(double lat1, double lon1, double lat2, double lon2);
double haversineM(double lat1, double lon1, double lat2, double lon2);

// More than 50 NM apart (strictly).
bool isCrossCountry(double lat1, double lon1, double lat2, double lon2);

// Initial great-circle bearing from point 1 to point 2, in [0, 360).
double bearing(double lat1, double lon1, double lat2, double lon2);

// Distance of a point from the line through line points 1 and 2, positive to the right of the
// direction 1 → 2. A flat approximation (bearing difference times distance), good at runway scale.
double crossTrackDistance(double lineLat1, double lineLon1, double lineLat2, double lineLon2, double pointLat,
                          double pointLon);

// Distance of the point's foot along the line from line point 1, negative behind it; 0 when the
// line points are less than 1 m apart (no direction to measure along).
double distanceAlongRunway(double lineLat1, double lineLon1, double lineLat2, double lineLon2, double pointLat,
                           double pointLon);

struct LatLon {
  double Lat = 0;
  double Lon = 0;
};

// The point reached from (lat, lon) after `distanceM` metres on the initial bearing `bearingDeg`;
// the longitude is brought into [-180, 180].
LatLon projectMeters(double lat, double lon, double bearingDeg, double distanceM);

// Smallest angle between two headings, in [0, 180].
double absHeadingDiff(double a, double b);

// A heading or heading difference brought into [-180, 180].
double normalizeHeading(double deg);

// Elevation of the sun's centre above the horizon in degrees (negative below), from a
// low-precision solar position (declination and equation of time from the day of the year);
// good to about a degree, which is what the night rule needs.
double sunElevation(Instant t, double lat, double lon);

// Night: the sun more than 6 degrees below the horizon (civil twilight counts as day).
bool isNight(Instant t, double lat, double lon);

}  // namespace vorna::aviation::geo
