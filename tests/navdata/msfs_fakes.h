#pragma once
// An MSFS adapter stand-in for the navdata tests that answers facility requests from the real
// runway ends of the fixture, the way the simulator describes a runway: centre, true heading,
// length, width and displaced threshold lengths.

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "aviation/geo.h"
#include "aviation/runway_fixture.h"
#include "simconnect/adapter.h"

namespace vorna::navdata::testing {

// "13R" as the simulator numbers it: 13 and designator 2 (L 1, R 2, C 3, W 4).
inline std::pair<std::int32_t, std::int32_t> identNumbers(const std::string& ident) {
  const std::string digits = ident.substr(0, ident.find_first_not_of("0123456789"));
  const std::string suffix = ident.substr(digits.size());
  const std::int32_t designator = suffix == "L" ? 1 : suffix == "R" ? 2 : suffix == "C" ? 3 : suffix == "W" ? 4 : 0;
  return {std::stoi(digits), designator};
}

// The facility answer for one airport of the fixture.
inline simconnect::AirportFacility facilityFromFixture(const std::string& icao) {
  simconnect::AirportFacility f;
  f.ICAO = icao;
  const auto ends = testfixture::fixtureRunwayEnds();
  for (std::size_t k = 0; k + 1 < ends.size(); k += 2) {
    const auto& p = ends[k];
    if (p.AirportIdent != icao) continue;
    simconnect::RunwayFacility r;
    // Centre and heading from the two ends by plain vector algebra on the unit sphere.
    const double rad = std::numbers::pi / 180;
    auto vec = [&](double lat, double lon) {
      return std::array<double, 3>{std::cos(lat * rad) * std::cos(lon * rad), std::cos(lat * rad) * std::sin(lon * rad),
                                   std::sin(lat * rad)};
    };
    auto a = vec(p.Latitude, p.Longitude), b = vec(p.OppositeLatitude, p.OpositeLongitude);
    std::array<double, 3> m{a[0] + b[0], a[1] + b[1], a[2] + b[2]};
    const double n = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
    r.Latitude = std::asin(m[2] / n) / rad;
    r.Longitude = std::atan2(m[1], m[0]) / rad;
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    r.LengthM = std::acos(std::min(1.0, dot)) * 6371000.0;
    r.HeadingDegT = aviation::geo::bearing(r.Latitude, r.Longitude, p.OppositeLatitude, p.OpositeLongitude);
    r.WidthM = static_cast<double>(p.WidthFt) * 0.3048;
    r.Altitude = static_cast<double>(p.ElevationFt) * 0.3048;
    r.PrimaryThresholdLengthM = static_cast<double>(p.DisplacedThresholdFt) * 0.3048;
    r.SecondaryThresholdLengthM = static_cast<double>(p.OppositeDisplacedThresholdFt) * 0.3048;
    r.Surface = 4;
    std::tie(r.PrimaryNumber, r.PrimaryDesignator) = identNumbers(p.RunwayIdent);
    std::tie(r.SecondaryNumber, r.SecondaryDesignator) = identNumbers(p.OppositeIdent);
    f.Lat = r.Latitude;
    f.Lon = r.Longitude;
    f.Runways.push_back(r);
  }
  return f;
}

class FakeMSFS final : public simconnect::MSFSAdapter {
 public:
  bool IsConnected() const override { return connected; }
  Result<simconnect::AirportFacility> RequestFacility(const Context& ctx, std::string_view icao) override {
    {
      std::lock_guard lock(mu);
      requests.emplace_back(icao);
    }
    if (hang) {
      ctx.Wait();
      return fail(Error("simconnect: facility request timed out: context canceled", ErrorKind::Timeout));
    }
    if (auto it = answers.find(std::string(icao)); it != answers.end()) return it->second;
    auto f = facilityFromFixture(std::string(icao));
    if (f.Runways.empty()) return fail("simconnect: exception 38 (FACILITY_DATA_ERROR)");
    return f;
  }
  std::size_t RequestCount() {
    std::lock_guard lock(mu);
    return requests.size();
  }

  std::atomic<bool> connected{true};
  std::atomic<bool> hang{false};
  std::map<std::string, simconnect::AirportFacility> answers;  // overrides the fixture
  std::mutex mu;
  std::vector<std::string> requests;
};

}  // namespace vorna::navdata::testing
