// What the recorder does on each confirmed phase change: landings and the touchdown, takeoff
// capture, the named stretches of the detailed trail, and the phase-change records.

#include <cmath>

#include "aviation/geo.h"
#include "core/log.h"
#include "telemetry/recorder.h"
#include "telemetry/recorder_rules.h"

namespace vorna::telemetry {
namespace {

bool isOneOf(Phase p, std::initializer_list<Phase> set) {
  for (Phase q : set) {
    if (p == q) return true;
  }
  return false;
}

bool isClimbOut(Phase p) { return p == Phase::Climb || p == Phase::Cruise; }

}  // namespace

void Recorder::onPhaseTransition(const PhaseTransition& t) {
  if (!recording()) return;
  const sim::Frame& f = t.Frame;

  saveCheckpointAfterTransition();
  // Runway data for the likely arrival, fetched ahead; on entering Landing it is fetched at once.
  if (navdata_ && (t.To == Phase::Descent || t.To == Phase::Approach || t.To == Phase::Landing)) {
    prefetchFacility(updateCandidateArrival(), t.To == Phase::Landing);
  }
  if (t.To == Phase::Landing) captureTouchdown(t);

  if (t.To == Phase::Takeoff) {
    wasInTakeoff_ = true;
    rotationPoint_.reset();
    liftoffPoint_.reset();
    touchdownFrame_.reset();
    log::info("takeoff started", {{"lat", f.Latitude}, {"lon", f.Longitude}, {"ias", f.IndicatedAirspeed}});
  }
  if (t.To == Phase::TouchAndGo) touchdownFrame_.reset();
  if (t.From == Phase::Takeoff && isClimbOut(t.To)) {
    rotationPoint_ = f;
    vrDetector_.SetRotationIAS(f.IndicatedAirspeed);
    log::info("rotation recorded",
              {{"lat", f.Latitude}, {"lon", f.Longitude}, {"heading", f.Heading}, {"ias", f.IndicatedAirspeed}});
  }
  if (isClimbOut(t.To) && wasInTakeoff_) {
    liftoffPoint_ = f;
    log::info("positive rate recorded",
              {{"lat", f.Latitude}, {"lon", f.Longitude}, {"heading", f.Heading}, {"ias", f.IndicatedAirspeed}});
    wasInTakeoff_ = false;
  }

  updateTrailSegments(t);

  // A resumed flight's detector starts afresh and finds again the phase the flight was in: no
  // change of phase, and a second record of it would cut that phase short on the timeline.
  const bool refound = t.From == Phase::Unknown && !transitions_.empty() &&
                       transitions_.back().Phase == static_cast<std::int64_t>(t.To);
  if (!refound) transitions_.push_back(phaseRecordFrom(t.To, t.Timestamp, f));
  log::debug("phase transition",
             {{"from", String(t.From)}, {"to", String(t.To)}, {"alt", f.Altitude}, {"ias", f.IndicatedAirspeed}});
}

void Recorder::captureTouchdown(const PhaseTransition& t) {
  const sim::Frame& f = t.Frame;
  // Under VFR a circuit bounce can take longer to settle than an airliner's.
  const auto window = flightRules_ == "VFR" ? std::chrono::seconds(15) : std::chrono::seconds(5);
  // A landing time ahead of this frame (one restored from before a restart) starts no bounce.
  const auto sinceLanding = t.Timestamp - lastLandingTime_;
  const bool bounce = !isZero(lastLandingTime_) && sinceLanding >= Duration::zero() && sinceLanding < window;
  // A hop on the runway during a takeoff or taxi is not a landing.
  const bool fromFlight = isOneOf(t.From, {Phase::Cruise, Phase::Descent, Phase::Approach, Phase::GoAround});
  const bool hop = !fromFlight && f.VerticalSpeed >= 0 && f.AltitudeAGL < 20;

  if (!hop && !bounce) {
    if (aviation::geo::IsNight(t.Timestamp, f.Latitude, f.Longitude)) {
      ++nightLandings_;
    } else {
      ++dayLandings_;
    }
    lastLandingTime_ = t.Timestamp;
    double rate = std::fabs(lastAirborneVS_);
    const double simulatorRate = std::isfinite(f.TouchdownVerticalSpeed) ? f.TouchdownVerticalSpeed : 0;
    if (rate < 10 && simulatorRate != 0) rate = std::fabs(simulatorRate) * 60;  // ft/s to ft/min
    lastTouchdownFPM_ = rate;
    lastTouchdownG_ = peakGForce_;
    landedFrame_ = f;
    peakGForce_ = 0;
    log::info("touchdown recorded", {{"rate_fpm", std::round(rate)},
                                     {"g_force", roundTo(lastTouchdownG_, 0.01)},
                                     {"lat", f.Latitude},
                                     {"lon", f.Longitude}});
  }
  if (!reportsTouchdownPosition(f) && !touchdownFrame_) touchdownFrame_ = f;
}

void Recorder::updateTrailSegments(const PhaseTransition& t) {
  const Phase from = t.From;
  const Phase to = t.To;
  if (to == Phase::Takeoff && landingEventIdx_ == 0 && currentSegType_.empty()) {
    openTrailSegment(aviation::kSegmentDepartureTakeoff);
  } else if (from == Phase::Takeoff && isClimbOut(to)) {
    if (currentSegType_ == aviation::kSegmentDepartureTakeoff) {
      closeTrailSegment();
    } else if (currentSegType_ == aviation::kSegmentTGTakeoff) {
      // The detector may pass through Takeoff on the way out of a touch-and-go. The climb then
      // ends the touch-and-go's takeoff stretch as a direct TouchAndGo to Climb would; otherwise
      // it stayed open over the whole next circuit and its approach was never marked.
      closeTrailSegment();
      ++landingEventIdx_;
    }
  } else if ((to == Phase::Descent || to == Phase::Approach) && currentSegType_.empty()) {
    openTrailSegment(aviation::kSegmentApproach);
  } else if (to == Phase::Landing) {
    closeTrailSegment();
    openTrailSegment(aviation::kSegmentLandingRollout);
  } else if (to == Phase::TouchAndGo) {
    closeTrailSegment();
    openTrailSegment(aviation::kSegmentTGTakeoff);
  } else if (from == Phase::TouchAndGo && isClimbOut(to)) {
    closeTrailSegment();
    ++landingEventIdx_;
  } else if (from == Phase::Landing && (to == Phase::Taxi || to == Phase::Landed) && !currentSegType_.empty()) {
    closeTrailSegment();
  }
}

void Recorder::openTrailSegment(std::string_view type) {
  currentSegStart_ = static_cast<std::int64_t>(landingTrail_.size());
  currentSegType_ = std::string(type);
}

void Recorder::closeTrailSegment() {
  if (currentSegType_.empty()) return;
  const auto end = static_cast<std::int64_t>(landingTrail_.size());
  // Two points or fewer draw no stretch worth naming.
  if (end - currentSegStart_ > 2) {
    trailSegments_.push_back(aviation::TrailSegment{currentSegType_, landingEventIdx_, currentSegStart_, end});
  }
  currentSegType_.clear();
}

}  // namespace vorna::telemetry
