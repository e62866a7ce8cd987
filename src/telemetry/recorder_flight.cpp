// Flight start, completion and discard. All of it runs with the recorder's lock held.

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/log.h"
#include "core/uuid.h"
#include "logbook/pending_flights.h"
#include "telemetry/recorder.h"
#include "telemetry/recorder_rules.h"
#include "telemetry/smoothing.h"

namespace vorna::telemetry {
namespace {

namespace geo = aviation::geo;

double hoursOf(Duration d) { return std::chrono::duration<double>(d).count() / 3600; }

double finiteOr0(double v) { return std::isfinite(v) ? v : 0; }

}  // namespace

// Without a random source the store gives the id at insert, as it does for imported flights; the
// flight then has no pending file, and the checkpoint carries it instead.
std::string newFlightID() {
  auto id = newUUID();
  if (!id) log::warning("no flight id before saving", {{"error", id.error()}});
  return id ? *id : std::string();
}

void Recorder::resetFlightLists() {
  transitions_.clear();
  trail_.clear();
  nightSeconds_ = imcSeconds_ = 0;
  dayLandings_ = nightLandings_ = 0;
  peakGForce_ = lastAirborneVS_ = 0;
  lastTouchdownFPM_ = lastTouchdownG_ = 0;
  lastLandingTime_ = Instant{};
  prevFrameTime_ = Instant{};
  landingTrail_.clear();
  lastTrailTime_ = Instant{};
  trailSegments_.clear();
  currentSegStart_ = 0;
  currentSegType_.clear();
  landingEventIdx_ = 0;
  telemetry_.clear();
  lastTelemetrySave_ = lastTrailSave_ = Instant{};
  lastApproachType_ = 0;
}

void Recorder::clearCapture() {
  touchdownFrame_.reset();
  landedFrame_.reset();
  rotationPoint_.reset();
  liftoffPoint_.reset();
  wasInTakeoff_ = false;
}

void Recorder::startFlight(bool automatic, const sim::Frame& f) {
  log::info("flight starting", {{"lat", f.Latitude}, {"lon", f.Longitude}});
  state_ = FlightState::Recording;
  resetFlightLists();
  touchdownFrame_.reset();
  landedFrame_.reset();
  aircraftIdentified_ = false;
  vrDetector_.Reset();

  logbook::Entry e;
  e.Date = blockClock_.Running() ? blockClock_.OffBlocks() : f.Timestamp;
  e.Simulator = simName_;
  e.Source = "vornalog";
  e.ConnectorVersion = connectorVersion_;
  // Known from the start so that the checkpoint, the pending file and the logbook row all name
  // the same flight and it is never stored twice.
  e.ID = newFlightID();
  entry_ = std::move(e);

  if (pendingOFP_) {
    log::info("SimBrief OFP attached to flight", {{"origin", pendingOFP_->Origin}, {"dest", pendingOFP_->Destination}});
    prefetchFacility(pendingOFP_->Origin, false);
    prefetchFacility(pendingOFP_->Destination, false);
    entry_->SimBriefOFP = std::move(pendingOFP_);
    pendingOFP_.reset();
  } else if (departurePrep_) {
    departurePrepFireLocked(f);
  }

  std::vector<aviation::LandingPoint> prefix = rollBuf_.TakePrefix(f.Heading);
  if (automatic && !prefix.empty()) {
    lastTrailTime_ = prefix.back().Timestamp;
    logRollPrefix(prefix);
    landingTrail_ = std::move(prefix);
  }

  if (f.OnGround && phase_.Current() == Phase::Takeoff && !wasInTakeoff_) {
    // The detector confirmed Takeoff on this very frame, before the flight existed, so the
    // transition was ignored: seed what it would have recorded. The departure stretch starts at
    // the beginning of the detailed trail, which holds the backfilled roll.
    wasInTakeoff_ = true;
    rotationPoint_.reset();
    liftoffPoint_.reset();
    if (landingEventIdx_ == 0 && currentSegType_.empty()) {
      currentSegType_ = std::string(aviation::kSegmentDepartureTakeoff);
      currentSegStart_ = 0;
    }
    transitions_.push_back(phaseRecordFrom(Phase::Takeoff, f.Timestamp, f));
    log::info("takeoff: seeded capture state + recorded Takeoff phase (enter-Takeoff was idle-swallowed)",
              {{"ias", f.IndicatedAirspeed}, {"gs", f.GroundSpeed}});
  }

  if (blockClock_.Running()) {
    entry_->TaxiOutTime = roundTo(time_.RealHours(), 0.01);
    log::info("block clock: adopted taxi-out at takeoff roll",
              {{"taxi_out_h", *entry_->TaxiOutTime}, {"off_blocks", formatRFC3339(blockClock_.OffBlocks())}});
  } else {
    time_.Reset();
    time_.Start(f.Timestamp);
  }
  blockClock_.Reset();
  rollBuf_.Reset();

  if (auto dep = nearestAirport(f.Latitude, f.Longitude, kNearestAirportNM)) {
    depAirport_ = *dep->Airport;
    entry_->DepartureICAO = dep->Airport->Ident;
    log::info("departure airport detected",
              {{"icao", dep->Airport->Ident}, {"name", dep->Airport->Name}, {"dist", dep->DistNM}});
    prefetchFacility(dep->Airport->Ident, false);
  }
}

void Recorder::endFlight(const sim::Frame& f) {
  time_.Stop(f.Timestamp);
  if (!phase_.WasAirborne() && !f.IsCrashed) {
    log::info("endFlight: discarding ghost recording (never airborne, no crash)",
              {{"from", entry_ ? entry_->DepartureICAO : ""}, {"aircraft", entry_ ? entry_->AircraftType : ""}});
    discardFlight();
    return;
  }
  state_ = FlightState::Ending;
  if (!entry_) entry_.emplace();
  resolveArrivalICAO(f);

  logbook::Entry& e = *entry_;
  finishTimesAndCounts(e);
  finishTouchdown(e);
  finishTakeoff(e);

  if (depAirport_ && arrAirport_ && depAirport_->Ident != arrAirport_->Ident &&
      geo::IsCrossCountry(depAirport_->Latitude, depAirport_->Longitude, arrAirport_->Latitude,
                          arrAirport_->Longitude)) {
    e.CrossCountry = e.RealTotalTime;
  }

  closeTrailSegment();
  e.PhasesRaw = transitions_;
  e.Phases = smoothedPhases();
  e.Telemetry = std::move(telemetry_);
  telemetry_.clear();
  e.LandingTrail = std::move(landingTrail_);
  landingTrail_.clear();
  e.TrailSegments = std::move(trailSegments_);
  trailSegments_.clear();

  computeNavdataAnalysis();

  log::info("flight completed", {{"from", e.DepartureICAO},
                                 {"to", e.ArrivalICAO},
                                 {"aircraft", e.AircraftType},
                                 {"real_hours", e.RealTotalTime},
                                 {"sim_hours", e.SimTotalTime},
                                 {"night", e.NightTime},
                                 {"xc", e.CrossCountry},
                                 {"day_ldg", e.DayLandings},
                                 {"night_ldg", e.NightLandings},
                                 {"touch_go", e.TouchAndGos},
                                 {"go_around", e.GoArounds}});
  const bool kept = keepUntilStored(e);
  lastFlightCompletedAt_ = now();
  handOver(std::move(e), kept);

  state_ = FlightState::Idle;
  phase_.Reset();
  entry_.reset();
  depAirport_.reset();
  arrAirport_.reset();
  clearCapture();
  // The countdown that ended this flight is over; it must not be "cancelled" by the next one.
  parkedSince_ = Instant{};
}

void Recorder::finishTimesAndCounts(logbook::Entry& e) {
  const TimeSummary times = time_.Summary();
  e.RealTotalTime = roundHours(hoursOf(times.RealDuration));
  e.SimTotalTime = roundHours(hoursOf(times.SimDuration));
  e.PICTime = e.RealTotalTime;
  e.MaxSimRate = times.MaxSimRate;
  e.WasCompressed = times.WasCompressed;
  e.WasManipulated = times.WasManipulated;
  e.PausedTime = roundHours(hoursOf(times.PausedDuration));

  // A landing whose roll ended in a lift-off without the touch-and-go pattern was judged
  // neither way; one such landing is taken as the full stop that ended the flight.
  if (vrDetector_.FullStops() + vrDetector_.TouchAndGos() < dayLandings_ + nightLandings_) vrDetector_.AddFullStop();
  e.FullStops = vrDetector_.FullStops();
  e.TouchAndGos = vrDetector_.TouchAndGos();
  e.GoArounds = phase_.GoArounds();
  e.DayLandings = dayLandings_;
  e.NightLandings = nightLandings_;

  e.NightTime = roundHours(nightSeconds_ / 3600);
  e.ActualInstrument = roundHours(imcSeconds_ / 3600);
  e.Remarks = remarks_;
  if (!callsignOverride_.empty()) e.Callsign = callsignOverride_;
  if (!regOverride_.empty()) e.AircraftReg = regOverride_;
  e.FlightRules = flightRules_.empty() ? "VFR" : flightRules_;
}

void Recorder::finishTouchdown(logbook::Entry& e) {
  e.TouchdownRate = std::round(lastTouchdownFPM_);
  e.TouchdownGForce = roundTo(lastTouchdownG_, 0.01);
  // The position belongs to the landing that gave the rate; the capture of the current circuit
  // is cleared by a new takeoff, and a flight ended before its next landing still has both.
  const std::optional<sim::Frame>& touchdown = landedFrame_ ? landedFrame_ : touchdownFrame_;

  if (lastFrame_ && reportsTouchdownPosition(*lastFrame_)) {
    const sim::Frame& l = *lastFrame_;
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

void Recorder::finishTakeoff(logbook::Entry& e) {
  if (rotationPoint_) {
    e.RotationLat = rotationPoint_->Latitude;
    e.RotationLon = rotationPoint_->Longitude;
    e.RotationHeading = rotationPoint_->Heading;
    log::debug("takeoff rotation saved", {{"lat", e.RotationLat}, {"lon", e.RotationLon}});
  }
  if (liftoffPoint_) {
    e.LiftoffLat = liftoffPoint_->Latitude;
    e.LiftoffLon = liftoffPoint_->Longitude;
    e.LiftoffHeading = liftoffPoint_->Heading;
    log::debug("takeoff liftoff saved", {{"lat", e.LiftoffLat}, {"lon", e.LiftoffLon}});
  }
  if (e.RotationLat != 0 && e.LiftoffLat != 0) return;

  // Capture missed (a flight resumed mid-air, or a start past the rotation): the phase records
  // still say where the takeoff and the climb began.
  const auto takeoff = std::find_if(transitions_.begin(), transitions_.end(), [](const aviation::PhaseRecord& r) {
    return r.Phase == static_cast<std::int64_t>(Phase::Takeoff);
  });
  if (takeoff == transitions_.end()) return;
  auto hasPosition = [](const aviation::PhaseRecord& r) { return r.Latitude != 0 || r.Longitude != 0; };
  if (e.RotationLat == 0 && hasPosition(*takeoff)) {
    e.RotationLat = takeoff->Latitude;
    e.RotationLon = takeoff->Longitude;
    e.RotationHeading = takeoff->Heading;
    log::info("takeoff rotation derived from transitions (capture-path fallback)",
              {{"lat", e.RotationLat}, {"lon", e.RotationLon}});
  }
  if (e.LiftoffLat == 0) {
    const auto climb = std::find_if(std::next(takeoff), transitions_.end(), [&](const aviation::PhaseRecord& r) {
      return (r.Phase == static_cast<std::int64_t>(Phase::Climb) || r.Phase == static_cast<std::int64_t>(Phase::Cruise)) &&
             hasPosition(r);
    });
    if (climb != transitions_.end()) {
      e.LiftoffLat = climb->Latitude;
      e.LiftoffLon = climb->Longitude;
      e.LiftoffHeading = climb->Heading;
      log::info("takeoff liftoff derived from transitions (capture-path fallback)",
                {{"lat", e.LiftoffLat}, {"lon", e.LiftoffLon}});
    }
  }
}

// The finished flight waits in a pending file until the logbook has it; only then may the
// checkpoint go, so a crash at any moment leaves one of the two. When the pending file cannot be
// written (a full disk) the checkpoint stays: a restart resumes the flight from it instead.
bool Recorder::keepUntilStored(const logbook::Entry& e) {
  if (dataDir_.empty()) return false;
  if (auto written = logbook::WritePendingFlight(dataDir_, e); !written) {
    log::warning("failed to keep finished flight until it is saved; checkpoint kept", {{"error", written.error()}});
    return false;
  }
  deleteCheckpoint();
  return true;
}

void Recorder::handOver(logbook::Entry e, bool kept) {
  switch (completed_->trySend(std::move(e))) {
    case SendResult::Sent:
      return;
    case SendResult::Full:
      if (kept) {
        log::warning("completed channel full, flight kept for the next start");
      } else {
        log::warning("completed channel full, dropping entry");
      }
      return;
    case SendResult::Closed:
      if (kept) {
        log::warning("flight saver not running, flight kept for the next start");
      } else {
        log::error("flight saver not running, dropping entry");
      }
      return;
  }
}

void Recorder::discardFlight() {
  if (entry_) {
    log::info("phantom flight discarded", {{"from", entry_->DepartureICAO}, {"aircraft", entry_->AircraftType}});
  }
  state_ = FlightState::Idle;
  entry_.reset();
  depAirport_.reset();
  arrAirport_.reset();
  resetFlightLists();
  aircraftIdentified_ = false;
  clearCapture();
  flightRules_.clear();
  flightRulesManuallySet_ = false;
  remarks_.clear();
  parkedSince_ = Instant{};
  phase_.Reset();
  time_.Reset();
  deleteCheckpoint();
}

std::vector<aviation::PhaseRecord> Recorder::smoothedPhases() const { return SmoothPhases(transitions_, trail_); }

}  // namespace vorna::telemetry
