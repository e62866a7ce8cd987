/*
 * Holds the frame clean-up both adapters' values go through and two text helpers, for the
 * simulation rate and the aircraft type. The functions are independent and keep no state between
 * calls.
 */
#include <fmt/format.h>

#include <cmath>
#include <string_view>

#include "sim/frame.h"

namespace vorna::sim {

void sanitizeFrame(Frame& f) {
  for (double* v : {&f.Latitude, &f.Longitude, &f.Altitude, &f.AltitudeAGL, &f.IndicatedAirspeed, &f.GroundSpeed,
                    &f.VerticalSpeed, &f.Heading, &f.Visibility, &f.FlapPosition, &f.GearPosition, &f.AccelerationY,
                    &f.GForceNormal, &f.SimRate, &f.SunPitch, &f.Pitch, &f.Bank}) {
    // Zeroing comes before the jitter test below because NaN fails every comparison: a NaN ground
    // speed would otherwise leave the noise in place.
    if (!std::isfinite(*v)) *v = 0;
  }
  // Standing or taxiing slowly, the simulator's vertical speed is noise, not a climb or descent.
  if (f.OnGround && f.GroundSpeed < 30 && std::fabs(f.VerticalSpeed) < 30) f.VerticalSpeed = 0;
}

namespace {
// Rounds to `decimals` places, ties to even, on the exact binary value (as printf does).
std::string fixedTiesToEven(double v, int decimals) { return fmt::format("{:.{}f}", v, decimals); }
}  // namespace

// 1.2 gives "1x"; 1.25 is an exact tie in binary and gives "1.2x".
std::string formatSimRate(double rate) {
  return rate <= 1.2 ? fixedTiesToEven(rate, 0) + "x" : fixedTiesToEven(rate, 1) + "x";
}

namespace {
std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}
}  // namespace

// A model with any non-digit wins, so "B738" is taken as it is, while "737" yields to the type.
// From "ATCCOM.AC_MODEL_B738.0.text" the part between marker and dot, "B738", is returned. An
// all-digit model is the last resort.
std::string pickAircraftType(std::string_view atcType, std::string_view atcModel) {
  std::string_view type = trim(atcType);
  std::string_view model = trim(atcModel);
  bool modelHasNonDigit = false;
  for (char c : model) modelHasNonDigit |= !(c >= '0' && c <= '9');
  if (!model.empty() && modelHasNonDigit) return std::string(model);
  constexpr std::string_view marker = "AC_MODEL_";
  if (auto pos = type.find(marker); pos != std::string_view::npos) {
    std::string_view rest = type.substr(pos + marker.size());
    if (!rest.empty()) {
      auto dot = rest.find('.');
      if (dot == std::string_view::npos || dot == 0) return std::string(rest);
      return std::string(rest.substr(0, dot));
    }
  }
  if (!type.empty()) return std::string(type);
  return std::string(model);
}

}  // namespace vorna::sim
