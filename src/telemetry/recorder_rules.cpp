/*
 * Judges single simulator frames, sets how often they are sampled, and builds the rounded records
 * that are stored. Nothing here keeps state: the caller holds the time of the last sample and
 * passes it to sampleDue with an interval. The two record builders at the end share the rounding
 * functions, so altitudes, speeds and positions have the same precision in both.
 */
#include "telemetry/recorder_rules.h"

#include <array>
#include <cctype>
#include <cmath>
#include <string>

#include "telemetry/heading.h"
#include "text/case.h"

namespace vorna::telemetry {

using std::chrono::milliseconds;

// Dividing by the whole number of steps per unit keeps results such as 9.1 exact, where
// multiplying by the step would give 9.100000000000001.
double roundTo(double x, double step) {
  // The step must be a whole fraction of one, as 0.01 gives 100; a step above 2 would round to 0
  // here and make the result not a number.
  const double perUnit = std::round(1 / step);
  // Adding 0.0 turns a negative zero into plain zero: -0.04 at step 0.1 rounds to -0.0 and leaves
  // as 0.0.
  return std::round(x * perUnit) / perUnit + 0.0;
}
double roundAlt(double ft) { return std::round(ft * 10) / 10 + 0.0; }
double roundVS(double fpm) { return std::round(fpm * 10) / 10 + 0.0; }
double roundSpeed(double kt) { return std::round(kt * 100) / 100 + 0.0; }
double roundControl(double frac) { return std::round(frac * 100) / 100 + 0.0; }
double roundLatLon(double deg) { return std::round(deg * 1e7) / 1e7 + 0.0; }
// The half is added before the fraction is cut off, so 1.25 becomes 13.0 and then 1.3; this finds
// the nearest tenth for values of zero or more.
double roundHours(double h) { return std::trunc(h * 10 + 0.5) / 10 + 0.0; }

bool isInvalidFrame(const sim::Frame& f) {
  if (f.Latitude == 0 && f.Longitude == 0) return true;
  // Frames on the ground are exempt, or every parked aircraft would be thrown out.
  return !f.OnGround && f.IndicatedAirspeed < 30 && f.GroundSpeed < 10;
}

milliseconds trailSampleInterval(Phase p) {
  switch (p) {
    case Phase::Taxi:
      return milliseconds(4000);
    case Phase::Takeoff:
    case Phase::Approach:
    case Phase::Landing:
    case Phase::Landed:
    case Phase::TouchAndGo:
      return milliseconds(1000);
    case Phase::Climb:
    case Phase::Descent:
    case Phase::GoAround:
      return milliseconds(5000);
    default:
      return milliseconds(30000);
  }
}

milliseconds telemetrySampleInterval(Phase p) {
  switch (p) {
    case Phase::Takeoff:
      return milliseconds(1000);
    case Phase::Climb:
    case Phase::Descent:
    case Phase::GoAround:
      return milliseconds(10000);
    case Phase::Approach:
      return milliseconds(3000);
    // Landing, Landed and TouchAndGo get 15 s here, though the map trail takes a point each second
    // in them.
    default:
      return milliseconds(15000);
  }
}

bool sampleDue(Instant last, Instant now, std::chrono::nanoseconds interval) {
  // Without the last test, a clock set back an hour would stop sampling for about that hour.
  return isZero(last) || now - last >= interval || now < last;
}

bool inDetailedTrailZone(const sim::Frame& f) {
  const double agl = f.AltitudeAGL;
  // At 2500 ft, flaps at 0.4 count as low; with gear up and flaps at 0.2 the limit is 1000 ft.
  bool low = agl > 0 && (agl < 1000 || (agl < 3000 && (f.GearPosition > 0.5 || f.FlapPosition > 0.3)));
  return low || (f.OnGround && f.GroundSpeed > 5);
}

milliseconds detailedTrailInterval(const sim::Frame& f) {
  return f.OnGround && f.GroundSpeed > 5 ? milliseconds(100) : milliseconds(200);
}

double loadFactor(const sim::Frame& f) {
  if (f.GForceNormal > 0) return f.GForceNormal;
  if (f.AccelerationY != 0) return std::fabs(f.AccelerationY) / 32.174;
  return 0;
}

bool reportsTouchdownPosition(const sim::Frame& f) {
  return std::isfinite(f.TouchdownLat) && std::isfinite(f.TouchdownLon) && f.TouchdownLat != 0 &&
         std::fabs(f.TouchdownLat) <= 90 && std::fabs(f.TouchdownLon) <= 180;
}

std::string_view approachTypeText(std::uint32_t code) {
  static constexpr std::array<std::string_view, 12> kNames = {"NONE", "GPS", "VOR",     "NDB",     "ILS",  "LOC",
                                                              "SDF",  "LDA", "VOR/DME", "NDB/DME", "RNAV", "BC"};
  return code < kNames.size() ? kNames[code] : "UNKNOWN";
}

std::string_view inferFlightRules(std::string_view icaoCode) {
  // The size must equal the number of entries: a spare slot would hold an empty prefix, which
  // matches every code and makes all flights IFR. B738 matches B73; C172 matches nothing.
  static constexpr std::array<std::string_view, 35> kAirlinerPrefixes = {
      "B70", "B71", "B72",  "B73",  "B74",  "B75",  "B76",  "B77",  "B78",  "A1",  "A2",  "A3",
      "A4",  "E17", "E19",  "E75",  "E90",  "E95",  "MD",   "DC",   "CRJ",  "CL",  "BCS", "AT4",
      "AT7", "L10", "CONC", "T204", "T154", "SU95", "B461", "B462", "B463", "F70", "F100"};
  const std::string upper = text::asciiUpper(icaoCode);
  for (std::string_view prefix : kAirlinerPrefixes) {
    if (std::string_view(upper).starts_with(prefix)) return "IFR";
  }
  return "VFR";
}

aviation::LandingPoint landingPointFrom(const sim::Frame& f) {
  aviation::LandingPoint p;
  p.Timestamp = f.Timestamp;
  p.Latitude = roundLatLon(f.Latitude);
  p.Longitude = roundLatLon(f.Longitude);
  p.AltAGL = roundAlt(f.AltitudeAGL);
  p.AltMSL = roundAlt(f.Altitude);
  p.Speed = roundSpeed(f.IndicatedAirspeed);
  p.VS = roundVS(f.VerticalSpeed);
  p.Heading = roundHeading(f.Heading);
  p.OnGround = f.OnGround;
  p.Flaps = roundControl(f.FlapPosition);
  p.Gear = roundControl(f.GearPosition);
  return p;
}

aviation::PhaseRecord phaseRecordFrom(Phase phase, Instant t, const sim::Frame& f) {
  aviation::PhaseRecord r;
  r.Phase = static_cast<std::int64_t>(phase);
  r.PhaseName = std::string(String(phase));
  // The time comes from the caller, not from the frame as in landingPointFrom.
  r.Timestamp = t;
  r.AltMSL = roundAlt(f.Altitude);
  r.AltAGL = roundAlt(f.AltitudeAGL);
  r.Speed = roundSpeed(f.IndicatedAirspeed);
  r.Heading = roundHeading(f.Heading);
  r.Latitude = roundLatLon(f.Latitude);
  r.Longitude = roundLatLon(f.Longitude);
  r.Flaps = roundControl(f.FlapPosition);
  r.Gear = roundControl(f.GearPosition);
  return r;
}

}  // namespace vorna::telemetry
