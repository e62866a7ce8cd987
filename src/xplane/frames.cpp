/*
 * Builds a sim::Frame from a set of dataref values and the aircraft's identity, and guesses an
 * ICAO type from a free-text description. buildFrame copies or converts each value, leaves gear
 * and flaps to the two resolve functions, and cleans the result at the end. Those functions try
 * one dataref after another, because a slot the aircraft model does not fill reads as zero, just
 * like one that never arrived. Nothing here keeps state between calls.
 */
#include "xplane/frames.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "text/case.h"

namespace vorna::xplane {
namespace {

// Up to three spellings for one type. Patterns must be lower case, since they are compared with a
// lower-cased description; unused places stay empty.
struct GuessRow {
  std::array<std::string_view, 3> patterns;
  std::string_view type;
};

// First match wins, so the more specific patterns come before the general ones ("737 max 8"
// before "737 max", "a350-1000" before "a350"). The MAX 8 rows give B738 on purpose.
constexpr GuessRow kGuesses[] = {
    {{"a320neo", "a320 neo", "a-320neo"}, "A20N"},
    {{"a321neo", "a321 neo", "a-321neo"}, "A21N"},
    {{"a319"}, "A319"},
    {{"a320"}, "A320"},
    {{"a321"}, "A321"},
    {{"a330-900", "a330neo"}, "A339"},
    {{"a330-300"}, "A333"},
    {{"a330"}, "A330"},
    {{"a340-600"}, "A346"},
    {{"a340"}, "A340"},
    {{"a350-900"}, "A359"},
    {{"a350-1000"}, "A35K"},
    {{"a350"}, "A359"},
    {{"a380"}, "A388"},
    {{"737-800", "737max8", "737 max 8"}, "B738"},
    {{"737 max", "737max"}, "B38M"},
    {{"737-700"}, "B737"},
    {{"737-900"}, "B739"},
    {{"737"}, "B737"},
    {{"747-8"}, "B748"},
    {{"747-400"}, "B744"},
    {{"747"}, "B744"},
    {{"757-200"}, "B752"},
    {{"757-300"}, "B753"},
    {{"757"}, "B752"},
    {{"767-300"}, "B763"},
    {{"767"}, "B763"},
    {{"777-200"}, "B772"},
    {{"777-300"}, "B77W"},
    {{"777"}, "B772"},
    {{"787-9"}, "B789"},
    {{"787-10"}, "B78X"},
    {{"787"}, "B788"},
    {{"md-80", "md80", "md-82"}, "MD82"},
    {{"md-11"}, "MD11"},
    {{"crj-200", "crj200"}, "CRJ2"},
    {{"crj-700"}, "CRJ7"},
    {{"crj-900"}, "CRJ9"},
    {{"erj-175", "e175"}, "E175"},
    {{"erj-190", "e190"}, "E190"},
    {{"erj-195", "e195"}, "E195"},
    {{"citation x"}, "C750"},
    {{"king air 350"}, "BE30"},
    {{"king air"}, "BE20"},
    {{"tbm 9", "tbm9"}, "TBM9"},
    {{"pc-12", "pilatus pc12"}, "PC12"},
    {{"cessna 172", "c172"}, "C172"},
    {{"cessna 208", "caravan"}, "C208"},
    {{"cirrus sr22"}, "SR22"},
    {{"da62"}, "DA62"},
    {{"da40"}, "DA40"},
};

// Widened from the 32-bit float X-Plane sends.
double at(const rref::Values& v, int index) { return static_cast<double>(v.Get(index)); }
// Any non-zero value counts as true, including a NaN.
bool flag(const rref::Values& v, int index) { return v.Get(index) != 0.0f; }

}  // namespace

double resolveGearDeploy(const rref::Values& v) {
  // "Zero" is exactly zero: a NaN passes through here and sanitizeFrame clears it.
  double gear = at(v, kGearDeployRatio0);
  // Takes the most extended gear: with 0 for the first and 0.4 and 1.0 for the others, the result
  // is 1.0.
  if (gear == 0) gear = std::max({gear, at(v, kGearDeployRatio1), at(v, kGearDeployRatio2)});
  if (gear == 0) gear = at(v, kGearHandleDown);
  if (gear == 0) gear = at(v, kGearHandleStatus);
  // Reached when the gear legs and both handle values are all zero. Retractable gear is then up
  // (0.0) and fixed gear is down (1.0). With no data at all the retract flag is zero too, so the
  // result is 1.0.
  if (gear == 0) gear = at(v, kGearRetractable) == 0 ? 1.0 : 0.0;
  return gear;
}

// A zero moves on to the next dataref, so flaps that really are up pass through every step and
// still end at 0.
double resolveFlapRatio(const rref::Values& v) {
  double flaps = at(v, kFlapHandleDeployRatio);
  if (flaps == 0) flaps = at(v, kFlapRatio);
  if (flaps == 0) flaps = at(v, kFlapRatioLegacy);
  if (flaps == 0) {
    // 10 degrees gives 0.25 and 50 degrees is capped at 1.0. A negative angle or a NaN fails the
    // comparison and gives 0.
    const double degrees = at(v, kFlap1Degrees);
    flaps = degrees > 0 ? std::min(degrees / 40.0, 1.0) : 0.0;
  }
  return flaps;
}

// Patterns match anywhere in the text, whatever its case: "Airbus A321 Neo" becomes "airbus a321
// neo" and gives A21N, because that row comes before the plain "a321" one.
std::string inferICAOFromDescription(std::string_view description) {
  const std::string lower = text::asciiLower(description);
  for (const GuessRow& row : kGuesses) {
    // Empty places must be skipped: find reports an empty pattern at position 0 of every string,
    // so the first row with a spare place would always win.
    for (std::string_view p : row.patterns)
      if (!p.empty() && lower.find(p) != std::string::npos) return std::string(row.type);
  }
  return {};
}

sim::Frame buildFrame(const rref::Values& v, const AircraftIdentity& aircraft, sim::Instant now) {
  sim::Frame f;
  f.Timestamp = now;
  f.Latitude = at(v, kLatitude);
  f.Longitude = at(v, kLongitude);
  // For example, 1000 m becomes 3280.84 ft.
  f.Altitude = at(v, kElevation) * kFeetPerMetre;
  f.AltitudeAGL = at(v, kHeightAGL) * kFeetPerMetre;
  f.IndicatedAirspeed = at(v, kIndicatedAirspeed);
  f.GroundSpeed = at(v, kGroundSpeed) * kKnotsPerMetrePerSecond;
  // The dataref is already in feet per minute, so it is not converted.
  f.VerticalSpeed = at(v, kVerticalSpeed);
  f.Heading = at(v, kTrueHeading);
  f.OnGround = flag(v, kOnGround);
  f.OnRunway = flag(v, kOnRunway);
  f.Pitch = at(v, kPitch);
  f.Bank = at(v, kBank);
  f.Visibility = at(v, kVisibility);
  f.InCloud = flag(v, kInCloud);
  f.GForceNormal = at(v, kGForceNormal);
  // The identity is taken as it is: an empty icao stays empty here, since inferICAOFromDescription
  // is not called.
  f.AircraftType = aircraft.icao;
  f.AircraftModel = aircraft.description;
  f.AircraftReg = aircraft.registration;
  f.Callsign = aircraft.atcId;
  f.FlapPosition = resolveFlapRatio(v);
  f.GearPosition = resolveGearDeploy(v);
  // One sign is enough, as a model may fill only some of these datarefs. The limits are exclusive,
  // so an N1 of exactly 15 does not count as running.
  f.EnginesRunning = at(v, kEngineRunning0) > 0.5 || at(v, kEngineN1) > 15 || at(v, kN1Percent) > 15;
  f.IsPaused = flag(v, kPaused);
  // Pause is decided first, so a paused frame has rate 0 whatever speed X-Plane reports.
  if (f.IsPaused) {
    f.SimRate = 0;
  } else {
    // X-Plane reports a fraction while it cannot keep up with real time; that is not a choice of
    // the pilot's, so it counts as real time.
    const double rate = at(v, kSimSpeedActual);
    // 0.3 becomes 1.0, while 0.5 and 2.0 are kept.
    f.SimRate = rate < 0.5 ? 1.0 : rate;
  }
  f.SimZuluTime = at(v, kZuluTime);
  f.SimLocalTime = at(v, kLocalTime);
  f.IsCrashed = flag(v, kHasCrashed);
  f.SimRunning = true;
  f.SunPitch = at(v, kSunPitch);
  // Must stay last, so that it also sees the derived fields, such as a NaN passed on by
  // resolveGearDeploy.
  sim::sanitizeFrame(f);
  return f;
}

}  // namespace vorna::xplane
