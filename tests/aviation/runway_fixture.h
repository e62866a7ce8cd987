#pragma once
// Real runways for the runway-analysis and navdata tests (fixtures/runway_ends.csv, made by
// fixtures/make-runway-ends.sh), and a local projection around a threshold to place test points
// at known distances along and across a runway, by a method other than the code under test.

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "aviation/runway.h"

namespace vorna::testfixture {

struct FixtureEnd {
  std::string airport;
  std::string runwayId;
  std::int64_t lengthFt = 0, widthFt = 0;
  std::string ident;
  double heading = 0, lat = 0, lon = 0;
  std::int64_t displacedFt = 0, elevationFt = 0;
};

inline std::vector<FixtureEnd> loadFixtureEnds() {
  std::ifstream in(std::string(VORNA_SOURCE_DIR) + "/tests/aviation/fixtures/runway_ends.csv");
  std::vector<FixtureEnd> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    std::vector<std::string> f;
    std::string cell;
    while (std::getline(ss, cell, ',')) f.push_back(cell);
    if (f.size() != 10) continue;
    out.push_back({f[0], f[1], std::stoll(f[2]), std::stoll(f[3]), f[4], std::stod(f[5]), std::stod(f[6]),
                   std::stod(f[7]), std::stoll(f[8]), std::stoll(f[9])});
  }
  return out;
}

// Both ends of every fixture runway as navdata supplies them from a file that gives runway ends
// (threshold = the runway end, displacement carried as a number).
inline std::vector<aviation::RunwayEnd> fixtureRunwayEnds() {
  const auto ends = loadFixtureEnds();
  std::map<std::string, std::vector<FixtureEnd>> byRunway;
  for (const auto& e : ends) byRunway[e.runwayId].push_back(e);
  std::vector<aviation::RunwayEnd> out;
  for (const auto& [id, pair] : byRunway) {
    if (pair.size() != 2) continue;
    for (int k = 0; k < 2; ++k) {
      const FixtureEnd& a = pair[k];
      const FixtureEnd& b = pair[1 - k];
      aviation::RunwayEnd r;
      r.AirportIdent = a.airport;
      r.RunwayIdent = a.ident;
      r.Latitude = a.lat;
      r.Longitude = a.lon;
      r.ElevationFt = a.elevationFt;
      r.HeadingDegT = a.heading;
      r.DisplacedThresholdFt = a.displacedFt;
      r.LengthFt = a.lengthFt;
      r.WidthFt = a.widthFt;
      r.Surface = "ASP";
      r.OppositeIdent = b.ident;
      r.OppositeLatitude = b.lat;
      r.OpositeLongitude = b.lon;
      r.OppositeDisplacedThresholdFt = b.displacedFt;
      out.push_back(r);
    }
  }
  return out;
}

// One end of a fixture runway by airport and designator (an empty record when missing).
inline aviation::RunwayEnd fixtureEnd(std::string_view airport, std::string_view ident) {
  for (const auto& e : fixtureRunwayEnds()) {
    if (e.AirportIdent == airport && e.RunwayIdent == ident) return e;
  }
  return {};
}

struct Pos {
  double lat = 0, lon = 0;
};

// A plane touching the earth at the threshold, onto which points are projected from the earth's
// centre (gnomonic projection): great circles, and so runway centrelines, are straight lines in it,
// and at a few kilometres its distances differ from those on the sphere by under a millimetre.
// Plain vector algebra, independent of the bearing and distance formulas under test.
class RunwayFrame {
 public:
  explicit RunwayFrame(const aviation::RunwayEnd& e) {
    const double phi = e.Latitude * kRad, lam = e.Longitude * kRad;
    t_ = {std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam), std::sin(phi)};
    east_ = {-std::sin(lam), std::cos(lam), 0};
    north_ = {-std::sin(phi) * std::cos(lam), -std::sin(phi) * std::sin(lam), std::cos(phi)};
    const auto [x, y] = toPlane(e.OppositeLatitude, e.OpositeLongitude);
    const double len = std::hypot(x, y);
    ue_ = x / len;
    un_ = y / len;
  }
  // The point `along` metres down the runway from the threshold and `right` metres right of it.
  Pos At(double along, double right) const {
    const double x = along * ue_ + right * un_;
    const double y = along * un_ - right * ue_;
    V v{};
    for (int i = 0; i < 3; ++i) v[i] = t_[i] + x / kR * east_[i] + y / kR * north_[i];
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {std::asin(v[2] / n) / kRad, std::atan2(v[1], v[0]) / kRad};
  }
  // The runway's direction at the threshold, degrees true.
  double Heading() const {
    const double h = std::atan2(ue_, un_) / kRad;
    return h < 0 ? h + 360 : h;
  }

 private:
  using V = std::array<double, 3>;
  static constexpr double kRad = std::numbers::pi / 180;
  static constexpr double kR = 6371000.0;
  static double dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
  std::pair<double, double> toPlane(double lat, double lon) const {
    const double phi = lat * kRad, lam = lon * kRad;
    const V p{std::cos(phi) * std::cos(lam), std::cos(phi) * std::sin(lam), std::sin(phi)};
    const double d = dot(p, t_);
    return {kR * dot(p, east_) / d, kR * dot(p, north_) / d};
  }
  V t_{}, east_{}, north_{};
  double ue_ = 0, un_ = 1;
};

}  // namespace vorna::testfixture
