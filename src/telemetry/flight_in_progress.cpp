// Filling in the flight in progress on each phase change and frame, and finishing it into its
// logbook entry.

#include "telemetry/flight_in_progress.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "aviation/geo.h"
#include "core/log.h"
#include "telemetry/recorder_rules.h"
#include "telemetry/smoothing.h"

namespace vorna::telemetry {
namespace {

namespace geo = aviation::geo;

bool isOneOf(Phase p, std::initializer_list<Phase> set) {
  for (Phase q : set) {
    if (p == q) return true;
  }
  return false;
}

bool isClimbOut(Phase p) { return p == Phase::Climb || p == Phase::Cruise; }

bool inAirInCloud(const sim::Frame& f) {
  // Three statute miles of visibility, the instrument-conditions line.
  constexpr double kIMCVisibilityM = 4828;
  return !f.OnGround && (f.InCloud || f.Visibility < kIMCVisibilityM);
}

double hoursOf(Duration d) { return std::chrono::duration<double>(d).count() / 3600; }

double finiteOr0(double v) { return std::isfinite(v) ? v : 0; }

void captureTouchdown(FlightInProgress& fl, const PhaseTransition& t, std::string_view flightRules) {
  const sim::Frame& f = t.Frame;
  // Under VFR a circuit bounce can take longer to settle than an airliner's.
  const auto window = flightRules == "VFR" ? std::chrono::seconds(15) : std::chrono::seconds(5);
  // A landing time ahead of this frame (one restored from before a restart) starts no bounce.
  const auto sinceLanding = t.Timestamp - fl.lastLandingTime;
  const bool bounce = !isZero(fl.lastLandingTime) && sinceLanding >= Duration::zero() && sinceLanding < window;
  // A hop on the runway during a takeoff or taxi is not a landing.
  const bool fromFlight = isOneOf(t.From, {Phase::Cruise, Phase::Descent, Phase::Approach, Phase::GoAround});
  const bool hop = !fromFlight && f.VerticalSpeed >= 0 && f.AltitudeAGL < 20;

  if (!hop && !bounce) {
    if (geo::isNight(t.Timestamp, f.Latitude, f.Longitude)) {
      ++fl.nightLandings;
    } else {
      ++fl.dayLandings;
    }
    fl.lastLandingTime = t.Timestamp;
    double rate = std::fabs(fl.lastAirborneVS);
    const double simulatorRate = std::isfinite(f.TouchdownVerticalSpeed) ? f.TouchdownVerticalSpeed : 0;
    if (rate < 10 && simulatorRate != 0) rate = std::fabs(simulatorRate) * 60;  // ft/s to ft/min
    fl.lastTouchdownFPM = rate;
    fl.lastTouchdownG = fl.peakGForce;
    fl.landedFrame = f;
    fl.peakGForce = 0;
    log::info("touchdown recorded", {{"rate_fpm", std::round(rate)},
                                     {"g_force", roundTo(fl.lastTouchdownG, 0.01)},
                                     {"lat", f.Latitude},
                                     {"lon", f.Longitude}});
  }
  if (!reportsTouchdownPosition(f) && !fl.touchdownFrame) fl.touchdownFrame = f;
}

// Whether the phase change is the climb-out that ends a landing event on the runway. The detector
// does not always leave a touch-and-go by TouchAndGo to Climb: it may pass through Takeoff, or
// through Landing again when the roll picks up speed soon after the touchdown, or miss the
// acceleration and go from Landing straight into the climb; a resumed flight's detector starts
// afresh from Unknown. Whichever way, a climb-out while the touch-and-go's takeoff or a rollout is
// still open means the aircraft has flown away from the runway, and the next circuit belongs to
// the next landing event.
bool endsLandingEvent(const FlightInProgress& fl, Phase from, Phase to) {
  if (!isClimbOut(to)) return false;
  const std::string& open = fl.openSegmentType;
  return from == Phase::TouchAndGo || open == aviation::kSegmentTGTakeoff || open == aviation::kSegmentLandingRollout;
}

void updateTrailSegments(FlightInProgress& fl, const PhaseTransition& t) {
  const Phase from = t.From;
  const Phase to = t.To;
  if (to == Phase::Takeoff && fl.landingEventIdx == 0 && fl.openSegmentType.empty()) {
    openTrailSegment(fl, aviation::kSegmentDepartureTakeoff);
  } else if (endsLandingEvent(fl, from, to)) {
    closeTrailSegment(fl);
    ++fl.landingEventIdx;
  } else if (from == Phase::Takeoff && isClimbOut(to)) {
    if (fl.openSegmentType == aviation::kSegmentDepartureTakeoff) closeTrailSegment(fl);
  } else if ((to == Phase::Descent || to == Phase::Approach) && fl.openSegmentType.empty()) {
    openTrailSegment(fl, aviation::kSegmentApproach);
  } else if (to == Phase::Landing) {
    // Landing straight after TouchAndGo is the detector calling the touch-and-go's takeoff roll a
    // landing roll again, not a new touchdown: the takeoff stretch goes on.
    if (from == Phase::TouchAndGo && fl.openSegmentType == aviation::kSegmentTGTakeoff) return;
    closeTrailSegment(fl);
    openTrailSegment(fl, aviation::kSegmentLandingRollout);
  } else if (to == Phase::TouchAndGo) {
    closeTrailSegment(fl);
    openTrailSegment(fl, aviation::kSegmentTGTakeoff);
  } else if (from == Phase::Landing && (to == Phase::Taxi || to == Phase::Landed) && !fl.openSegmentType.empty()) {
    closeTrailSegment(fl);
  }
}

void finishTimesAndCounts(FlightInProgress& fl, logbook::Entry& e, const FinishInputs& in) {
  const TimeSummary& times = in.times;
  e.RealTotalTime = roundHours(hoursOf(times.RealDuration));
  e.SimTotalTime = roundHours(hoursOf(times.SimDuration));
  e.PICTime = e.RealTotalTime;
  e.MaxSimRate = times.MaxSimRate;
  e.WasCompressed = times.WasCompressed;
  e.WasManipulated = times.WasManipulated;
  e.PausedTime = roundHours(hoursOf(times.PausedDuration));

  // A landing whose roll ended in a lift-off without the touch-and-go pattern was judged
  // neither way; one such landing is taken as the full stop that ended the flight.
  VrTGDetector& tg = fl.touchAndGo;
  if (tg.FullStops() + tg.TouchAndGos() < fl.dayLandings + fl.nightLandings) tg.AddFullStop();
  e.FullStops = tg.FullStops();
  e.TouchAndGos = tg.TouchAndGos();
  e.GoArounds = in.goArounds;
  e.DayLandings = fl.dayLandings;
  e.NightLandings = fl.nightLandings;

  e.NightTime = roundHours(fl.nightSeconds / 3600);
  e.ActualInstrument = roundHours(fl.imcSeconds / 3600);
  const PilotChoices& c = in.choices;
  e.Remarks = c.remarks;
  if (!c.callsignOverride.empty()) e.Callsign = c.callsignOverride;
  if (!c.registrationOverride.empty()) e.AircraftReg = c.registrationOverride;
  e.FlightRules = c.flightRules.empty() ? "VFR" : c.flightRules;
}

void finishTouchdown(const FlightInProgress& fl, logbook::Entry& e, const std::optional<sim::Frame>& lastFrame) {
  e.TouchdownRate = std::round(fl.lastTouchdownFPM);
  e.TouchdownGForce = roundTo(fl.lastTouchdownG, 0.01);
  // The position belongs to the landing that gave the rate; the capture of the current circuit
  // is cleared by a new takeoff, and a flight ended before its next landing still has both.
  const std::optional<sim::Frame>& touchdown = fl.landedFrame ? fl.landedFrame : fl.touchdownFrame;

  if (lastFrame && reportsTouchdownPosition(*lastFrame)) {
    const sim::Frame& l = *lastFrame;
    e.TouchdownLat = l.TouchdownLat;
    e.TouchdownLon = l.TouchdownLon;
    e.TouchdownHeading = finiteOr0(l.TouchdownHeading);
    e.TouchdownPitch = finiteOr0(l.TouchdownPitch);
    e.TouchdownBank = finiteOr0(l.TouchdownBank);
    if (e.TouchdownPitch == 0 && e.TouchdownBank == 0 && touchdown) {
      e.TouchdownPitch = touchdown->Pitch;
      e.TouchdownBank = touchdown->Bank;
    }
  } else if (touchdown) {
    e.TouchdownLat = touchdown->Latitude;
    e.TouchdownLon = touchdown->Longitude;
    e.TouchdownHeading = touchdown->Heading;
    e.TouchdownPitch = touchdown->Pitch;
    e.TouchdownBank = touchdown->Bank;
  }
}

void finishTakeoff(const FlightInProgress& fl, logbook::Entry& e) {
  if (fl.rotationPoint) {
    e.RotationLat = fl.rotationPoint->Latitude;
    e.RotationLon = fl.rotationPoint->Longitude;
    e.RotationHeading = fl.rotationPoint->Heading;
    log::debug("takeoff rotation saved", {{"lat", e.RotationLat}, {"lon", e.RotationLon}});
  }
  if (fl.liftoffPoint) {
    e.LiftoffLat = fl.liftoffPoint->Latitude;
    e.LiftoffLon = fl.liftoffPoint->Longitude;
    e.LiftoffHeading = fl.liftoffPoint->Heading;
    log::debug("takeoff liftoff saved", {{"lat", e.LiftoffLat}, {"lon", e.LiftoffLon}});
  }
  if (e.RotationLat != 0 && e.LiftoffLat != 0) return;

  // Capture missed (a flight resumed mid-air, or a start past the rotation): the phase records
  // still say where the takeoff and the climb began.
  const auto& transitions = fl.transitions;
  const auto takeoff = std::find_if(transitions.begin(), transitions.end(), [](const aviation::PhaseRecord& r) {
    return r.Phase == static_cast<std::int64_t>(Phase::Takeoff);
  });
  if (takeoff == transitions.end()) return;
  auto hasPosition = [](const aviation::PhaseRecord& r) { return r.Latitude != 0 || r.Longitude != 0; };
  if (e.RotationLat == 0 && hasPosition(*takeoff)) {
    e.RotationLat = takeoff->Latitude;
    e.RotationLon = takeoff->Longitude;
    e.RotationHeading = takeoff->Heading;
    log::info("takeoff rotation derived from transitions (capture-path fallback)",
              {{"lat", e.RotationLat}, {"lon", e.RotationLon}});
  }
  if (e.LiftoffLat == 0) {
    const auto climb = std::find_if(std::next(takeoff), transitions.end(), [&](const aviation::PhaseRecord& r) {
      return (r.Phase == static_cast<std::int64_t>(Phase::Climb) ||
              r.Phase == static_cast<std::int64_t>(Phase::Cruise)) &&
             hasPosition(r);
    });
    if (climb != transitions.end()) {
      e.LiftoffLat = climb->Latitude;
      e.LiftoffLon = climb->Longitude;
      e.LiftoffHeading = climb->Heading;
      log::info("takeoff liftoff derived from transitions (capture-path fallback)",
                {{"lat", e.LiftoffLat}, {"lon", e.LiftoffLon}});
    }
  }
}

}  // namespace

FlightInProgress keptAfterEnd(FlightInProgress&& ended) {
  FlightInProgress next;
  next.trail = std::move(ended.trail);
  next.lastTouchdownFPM = ended.lastTouchdownFPM;
  return next;
}

void recordTransition(FlightInProgress& fl, const PhaseTransition& t, std::string_view flightRules) {
  const sim::Frame& f = t.Frame;
  if (t.To == Phase::Landing) captureTouchdown(fl, t, flightRules);

  if (t.To == Phase::Takeoff) {
    fl.wasInTakeoff = true;
    fl.rotationPoint.reset();
    fl.liftoffPoint.reset();
    fl.touchdownFrame.reset();
    log::info("takeoff started", {{"lat", f.Latitude}, {"lon", f.Longitude}, {"ias", f.IndicatedAirspeed}});
  }
  if (t.To == Phase::TouchAndGo) fl.touchdownFrame.reset();
  if (t.From == Phase::Takeoff && isClimbOut(t.To)) {
    fl.rotationPoint = f;
    fl.touchAndGo.SetRotationIAS(f.IndicatedAirspeed);
    log::info("rotation recorded",
              {{"lat", f.Latitude}, {"lon", f.Longitude}, {"heading", f.Heading}, {"ias", f.IndicatedAirspeed}});
  }
  if (isClimbOut(t.To) && fl.wasInTakeoff) {
    fl.liftoffPoint = f;
    log::info("positive rate recorded",
              {{"lat", f.Latitude}, {"lon", f.Longitude}, {"heading", f.Heading}, {"ias", f.IndicatedAirspeed}});
    fl.wasInTakeoff = false;
  }

  updateTrailSegments(fl, t);

  // A resumed flight's detector starts afresh and finds again the phase the flight was in: no
  // change of phase, and a second record of it would cut that phase short on the timeline.
  const bool refound = t.From == Phase::Unknown && !fl.transitions.empty() &&
                       fl.transitions.back().Phase == static_cast<std::int64_t>(t.To);
  if (!refound) fl.transitions.push_back(phaseRecordFrom(t.To, t.Timestamp, f));
  log::debug("phase transition",
             {{"from", String(t.From)}, {"to", String(t.To)}, {"alt", f.Altitude}, {"ias", f.IndicatedAirspeed}});
}

void seedTakeoff(FlightInProgress& fl, const sim::Frame& f) {
  // The departure stretch starts at the beginning of the detailed trail, which holds the
  // backfilled roll.
  fl.wasInTakeoff = true;
  fl.rotationPoint.reset();
  fl.liftoffPoint.reset();
  if (fl.landingEventIdx == 0 && fl.openSegmentType.empty()) {
    fl.openSegmentType = std::string(aviation::kSegmentDepartureTakeoff);
    fl.openSegmentStart = 0;
  }
  fl.transitions.push_back(phaseRecordFrom(Phase::Takeoff, f.Timestamp, f));
}

void sampleFrame(FlightInProgress& fl, const sim::Frame& f, Phase phase) {
  if (f.IsPaused) return;
  const Instant t = f.Timestamp;

  if (sampleDue(fl.lastTrailSave, t, trailSampleInterval(phase))) {
    fl.lastTrailSave = t;
    fl.trail.push_back({f.Latitude, f.Longitude});
  }
  if (sampleDue(fl.lastTelemetrySave, t, telemetrySampleInterval(phase))) {
    fl.lastTelemetrySave = t;
    fl.telemetry.push_back(phaseRecordFrom(phase, t, f));
  }
  if (inDetailedTrailZone(f) && fl.landingTrail.size() < kDetailedTrailCap &&
      sampleDue(fl.lastTrailTime, t, detailedTrailInterval(f))) {
    fl.lastTrailTime = t;
    fl.landingTrail.push_back(landingPointFrom(f));
  }
}

void accumulateConditions(FlightInProgress& fl, const sim::Frame& f) {
  if (f.IsPaused) return;
  if (!isZero(fl.prevFrameTime)) {
    const double dt = std::chrono::duration<double>(f.Timestamp - fl.prevFrameTime).count();
    // A gap of 5 s or more is a stall of the link, not time flown in these conditions.
    if (dt > 0 && dt < 5) {
      if (geo::isNight(f.Timestamp, f.Latitude, f.Longitude)) fl.nightSeconds += dt;
      if (inAirInCloud(f)) fl.imcSeconds += dt;
    }
  }
  fl.peakGForce = std::max(fl.peakGForce, loadFactor(f));
}

void openTrailSegment(FlightInProgress& fl, std::string_view type) {
  fl.openSegmentStart = static_cast<std::int64_t>(fl.landingTrail.size());
  fl.openSegmentType = std::string(type);
}

void closeTrailSegment(FlightInProgress& fl) {
  if (fl.openSegmentType.empty()) return;
  const auto end = static_cast<std::int64_t>(fl.landingTrail.size());
  // Two points or fewer draw no stretch worth naming.
  if (end - fl.openSegmentStart > 2) {
    fl.trailSegments.push_back(
        aviation::TrailSegment{fl.openSegmentType, fl.landingEventIdx, fl.openSegmentStart, end});
  }
  fl.openSegmentType.clear();
}

logbook::Entry finishedEntry(FlightInProgress& fl, const FinishInputs& in) {
  logbook::Entry e = fl.entry ? std::move(*fl.entry) : logbook::Entry{};
  fl.entry.reset();
  finishTimesAndCounts(fl, e, in);
  finishTouchdown(fl, e, in.lastFrame);
  finishTakeoff(fl, e);

  if (fl.departure && fl.arrival && fl.departure->Ident != fl.arrival->Ident &&
      geo::isCrossCountry(fl.departure->Latitude, fl.departure->Longitude, fl.arrival->Latitude,
                          fl.arrival->Longitude)) {
    e.CrossCountry = e.RealTotalTime;
  }

  closeTrailSegment(fl);
  e.PhasesRaw = fl.transitions;
  e.Phases = smoothPhases(fl.transitions, fl.trail);
  e.Telemetry = std::exchange(fl.telemetry, {});
  e.LandingTrail = std::exchange(fl.landingTrail, {});
  e.TrailSegments = std::exchange(fl.trailSegments, {});
  return e;
}

}  // namespace vorna::telemetry
