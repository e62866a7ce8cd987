// The recorder's side of the flight checkpoint: what a save takes from the flight in progress,
// the background saves, resuming a loaded flight and the checks its first frames must pass.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "aviation/aircraft.h"
#include "core/log.h"
#include "telemetry/recorder.h"
#include "telemetry/recorder_rules.h"
#include "text/utf8.h"

namespace vorna::telemetry {
namespace {

constexpr std::chrono::seconds kCheckpointInterval{30};
// Fastest ground speed a resumed aircraft is believed to have flown while the connector was away.
constexpr double kMaxResumeGroundSpeedKt = 700;

std::optional<TakeoffPoint> takeoffPointOf(const std::optional<sim::Frame>& f) {
  if (!f) return std::nullopt;
  return TakeoffPoint{f->Latitude, f->Longitude, f->Heading, f->IndicatedAirspeed};
}

std::optional<sim::Frame> frameOf(const std::optional<TakeoffPoint>& p) {
  if (!p) return std::nullopt;
  sim::Frame f;
  f.Latitude = p->Lat;
  f.Longitude = p->Lon;
  f.Heading = p->Heading;
  f.IndicatedAirspeed = p->Speed;
  return f;
}

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

std::optional<TouchdownPoint> touchdownPointOf(const std::optional<sim::Frame>& f) {
  if (!f) return std::nullopt;
  return TouchdownPoint{f->Latitude, f->Longitude, f->Heading, f->Pitch, f->Bank};
}

std::optional<sim::Frame> frameOf(const std::optional<TouchdownPoint>& p) {
  if (!p) return std::nullopt;
  sim::Frame f;
  f.Latitude = p->Lat;
  f.Longitude = p->Lon;
  f.Heading = p->Heading;
  f.Pitch = p->Pitch;
  f.Bank = p->Bank;
  return f;
}

Instant instantOr0(const std::optional<Instant>& t) { return t ? *t : Instant{}; }

std::string position(double lat, double lon) { return fmt::format("{:.4f},{:.4f}", lat, lon); }

}  // namespace

Recorder::~Recorder() = default;

FlightCheckpoint Recorder::checkpointOf() const {
  const FlightInProgress& fl = flight_;
  const logbook::Entry& e = *fl.entry;
  FlightCheckpoint cp;
  cp.StartedAt = e.Date;
  cp.DepartureICAO = e.DepartureICAO;
  cp.AircraftType = e.AircraftType;
  cp.AircraftModel = e.AircraftModel;
  cp.AircraftReg = e.AircraftReg;
  cp.Category = e.Category;
  cp.EngineType = e.EngineType;
  cp.SimName = simName_;
  cp.Trail = fl.trail;
  cp.Phases = fl.transitions;
  const TimeSummary times = time_.Summary();
  cp.RealTimeSec = seconds(times.RealDuration);
  cp.SimTimeSec = seconds(times.SimDuration);
  cp.NightSec = fl.nightSeconds;
  cp.DayLandings = fl.dayLandings;
  cp.NightLandings = fl.nightLandings;
  // The counts the entry is built from: touch-and-goes and full stops as the touch-and-go
  // detector judged them, go-arounds as the phase detector saw them.
  cp.TouchAndGos = fl.touchAndGo.TouchAndGos();
  cp.GoArounds = phase_.GoArounds();
  cp.FullStops = fl.touchAndGo.FullStops();
  if (lastFrame_) {
    cp.LastLat = lastFrame_->Latitude;
    cp.LastLon = lastFrame_->Longitude;
    cp.LastAlt = lastFrame_->Altitude;
  } else if (fl.resume) {
    // Resumed and no frame yet: the position the previous run left.
    cp.LastLat = fl.resume->lat;
    cp.LastLon = fl.resume->lon;
  }
  cp.CheckpointAt = now();
  cp.Rotation = takeoffPointOf(fl.rotationPoint);
  cp.PositiveRate = takeoffPointOf(fl.liftoffPoint);
  cp.WasInTakeoff = fl.wasInTakeoff;

  cp.FlightID = e.ID;
  cp.Callsign = e.Callsign;
  cp.FlightRules = choices_.flightRules;
  cp.FlightRulesManual = choices_.flightRulesManual;
  cp.Remarks = choices_.remarks;
  cp.TaxiOutTime = e.TaxiOutTime;
  cp.ImcSec = fl.imcSeconds;
  cp.TouchdownFPM = fl.lastTouchdownFPM;
  cp.TouchdownG = fl.lastTouchdownG;
  cp.PeakG = fl.peakGForce;
  if (!isZero(fl.lastLandingTime)) cp.LastLandingAt = fl.lastLandingTime;
  cp.Touchdown = touchdownPointOf(fl.landedFrame ? fl.landedFrame : fl.touchdownFrame);
  if (e.Approaches) cp.Approaches = *e.Approaches;
  cp.Telemetry = fl.telemetry;
  cp.LandingTrail = fl.landingTrail;
  cp.TrailSegments = fl.trailSegments;
  cp.OpenSegment = fl.openSegmentType;
  cp.OpenSegmentStart = fl.openSegmentStart;
  cp.LandingEventIdx = fl.landingEventIdx;
  cp.OFP = e.SimBriefOFP;
  return cp;
}

Result<void> Recorder::SaveCheckpoint(const std::string& dir) {
  std::lock_guard lock(mu_);
  if (!recording() || !flight_.entry) return {};
  return writeCheckpoint(dir, checkpointOf());
}

void Recorder::maybeSaveCheckpoint() {
  if (dataDir_.empty() || !recording()) return;
  const Instant t = now();
  if (t - lastCheckpoint_ <= kCheckpointInterval) return;
  lastCheckpoint_ = t;
  saveCheckpointInBackground("failed to save flight checkpoint");
}

void Recorder::saveCheckpointAfterTransition() {
  if (dataDir_.empty() || !recording()) return;
  saveCheckpointInBackground("failed to save phase-transition checkpoint");
}

// The save waits for the lock that the caller holds, so it runs on a task of its own. A save
// already waiting will see the latest state when it gets the lock: a second one adds nothing.
void Recorder::saveCheckpointInBackground(const char* failureMessage) {
  {
    std::lock_guard saves(savesMu_);
    if (saveQueued_) return;
    saveQueued_ = true;
  }
  const bool started = background_.Spawn([this, failureMessage](const Context&) {
    Result<void> saved;
    {
      std::lock_guard lock(mu_);
      {
        std::lock_guard saves(savesMu_);
        saveQueued_ = false;
      }
      if (recording() && flight_.entry) saved = writeCheckpoint(dataDir_, checkpointOf());
    }
    if (!saved) log::warning(failureMessage, {{"error", saved.error()}});
  });
  if (!started) {
    std::lock_guard saves(savesMu_);
    saveQueued_ = false;
  }
}

void Recorder::deleteCheckpoint() const { DeleteCheckpoint(dataDir_); }

namespace {

// The flight a checkpoint saved, as far as the flight itself holds it. The sample clocks start
// afresh: the frames of the new connection need not continue the time base of the old one, and a
// clock ahead of them would hold back every sample.
FlightInProgress resumedFlight(const FlightCheckpoint& cp) {
  FlightInProgress fl;
  fl.aircraftIdentified = true;
  fl.trail = cp.Trail;
  fl.transitions = cp.Phases;
  fl.nightSeconds = cp.NightSec;
  fl.imcSeconds = cp.ImcSec;
  fl.dayLandings = cp.DayLandings;
  fl.nightLandings = cp.NightLandings;
  fl.lastTouchdownFPM = cp.TouchdownFPM;
  fl.lastTouchdownG = cp.TouchdownG;
  fl.peakGForce = cp.PeakG;
  fl.lastLandingTime = instantOr0(cp.LastLandingAt);
  fl.telemetry = cp.Telemetry;
  fl.landingTrail = cp.LandingTrail;
  fl.trailSegments = cp.TrailSegments;
  fl.openSegmentType = cp.OpenSegment;
  fl.openSegmentStart = cp.OpenSegmentStart;
  fl.landingEventIdx = cp.LandingEventIdx;

  logbook::Entry e;
  e.Date = cp.StartedAt;
  e.DepartureICAO = cp.DepartureICAO;
  e.AircraftType = cp.AircraftType;
  e.AircraftModel = cp.AircraftModel;
  e.AircraftReg = cp.AircraftReg;
  e.Category = cp.Category;
  e.EngineType = cp.EngineType;
  e.Simulator = cp.SimName;
  e.Source = "vornalog";
  e.ID = cp.FlightID.empty() ? newFlightID() : cp.FlightID;
  e.Callsign = cp.Callsign;
  e.TaxiOutTime = cp.TaxiOutTime;
  if (!cp.Approaches.empty()) e.Approaches = cp.Approaches;
  e.SimBriefOFP = cp.OFP;
  fl.entry = std::move(e);

  fl.touchAndGo.RestoreCounts(cp.TouchAndGos, cp.FullStops);
  fl.wasInTakeoff = cp.WasInTakeoff;
  fl.rotationPoint = frameOf(cp.Rotation);
  fl.liftoffPoint = frameOf(cp.PositiveRate);
  if (fl.rotationPoint) fl.touchAndGo.SetRotationIAS(fl.rotationPoint->IndicatedAirspeed);
  fl.landedFrame = frameOf(cp.Touchdown);
  fl.resume = ResumeCheck{cp.LastLat, cp.LastLon, cp.CheckpointAt, cp.AircraftType};
  return fl;
}

}  // namespace

void Recorder::RestoreFromCheckpoint(const FlightCheckpoint& cp) {
  std::lock_guard lock(mu_);
  state_ = FlightState::Recording;
  simName_ = cp.SimName;
  flight_ = resumedFlight(cp);
  flight_.entry->ConnectorVersion = connectorVersion_;
  if (airports_) {
    if (const auto* dep = airports_->GetByIdent(cp.DepartureICAO)) flight_.departure = *dep;
  }
  choices_.flightRules = cp.FlightRules;
  choices_.flightRulesManual = cp.FlightRulesManual;
  if (!choices_.flightRules.empty()) phase_.SetFlightRules(choices_.flightRules);
  choices_.remarks = cp.Remarks;

  // The saved time carries on; the time the connector was away is not counted.
  time_.Reset();
  time_.Start(now());
  time_.AddAccumulated(cp.RealTimeSec, cp.SimTimeSec);

  phase_.Reset();
  // A flight that had flown before the restart has been airborne: it ends normally when it is
  // parked, and is not taken for a ghost when it ends before the next airborne frame.
  if (hasFlown(cp)) phase_.MarkAirborne();
  phase_.RestoreCounts(cp.GoArounds, cp.TouchAndGos, cp.FullStops);
  lastCheckpoint_ = now();

  log::info("flight recording resumed", {{"departure", cp.DepartureICAO},
                                         {"aircraft", cp.AircraftType},
                                         {"resumed", true},
                                         {"has_rotation", cp.Rotation.has_value()},
                                         {"has_positive_rate", cp.PositiveRate.has_value()}});
}

// The checkpoint may belong to a flight that is not the one the simulator shows now: another
// aircraft, or the same one somewhere it cannot have flown to since the save. Such a flight is
// discarded instead of being continued with the new aircraft's path.
bool Recorder::rejectResumedFlight(const sim::Frame& f) {
  if (!flight_.resume) return false;
  if (!recording()) {
    flight_.resume.reset();
    return false;
  }
  ResumeCheck& check = *flight_.resume;
  if (check.positionPending) {
    check.positionPending = false;
    if (check.lat != 0 || check.lon != 0) {
      const double rate = std::max(1.0, f.SimRate);
      const double awayHours = std::max(0.0, seconds(now() - check.savedAt)) / 3600;
      const double threshold = 2 * rate + kMaxResumeGroundSpeedKt * rate * awayHours;
      const double dist = aviation::geo::haversineNM(check.lat, check.lon, f.Latitude, f.Longitude);
      if (!(dist <= threshold)) {
        log::warning("teleport detected — discarding phantom flight", {{"dist_nm", roundTo(dist, 0.1)},
                                                                       {"threshold", roundTo(threshold, 0.1)},
                                                                       {"sim_rate", f.SimRate},
                                                                       {"from", position(check.lat, check.lon)},
                                                                       {"to", position(f.Latitude, f.Longitude)}});
        discardFlight();
        return true;
      }
    }
  }
  if (check.aircraftPending && !f.AircraftType.empty()) {
    check.aircraftPending = false;
    const aviation::aircraft::Identification id = simName_ == sim::kXPlaneName
                                                      ? aviation::aircraft::parseXPlane(f.AircraftType, f.AircraftReg)
                                                      : aviation::aircraft::parseMSFS("", f.AircraftType,
                                                                                      f.AircraftModel, f.AircraftReg);
    if (!check.aircraftType.empty() && id.type.ICAOCode != check.aircraftType) {
      log::warning("resumed flight belongs to another aircraft — discarding",
                   {{"checkpoint", check.aircraftType}, {"simulator", id.type.ICAOCode}});
      discardFlight();
      return true;
    }
    // The callsign is not kept in the checkpoint; the simulator still knows it.
    logbook::Entry& e = *flight_.entry;
    if (e.Callsign.empty()) e.Callsign = choices_.callsignOverride.empty() ? f.Callsign : choices_.callsignOverride;
  }
  if (!check.positionPending && !check.aircraftPending) flight_.resume.reset();
  return false;
}

// The remark that tells the pilot why a flight ends where the connector last saw it.
constexpr std::string_view kClosedAfterRestartRemark =
    "Closed after a restart: the connector was away for more than 24 h.";

void Recorder::CloseStaleFlight(const FlightCheckpoint& cp) {
  RestoreFromCheckpoint(cp);
  std::lock_guard lock(mu_);
  if (!recording()) return;
  const std::string& before = choices_.remarks;
  std::string remarks = before.empty() ? std::string(kClosedAfterRestartRemark)
                                       : before + " " + std::string(kClosedAfterRestartRemark);
  choices_.remarks = std::string(text::cutUtf8(remarks, kMaxRemarksBytes));
  sim::Frame f;
  f.Timestamp = now();
  f.Latitude = cp.LastLat;
  f.Longitude = cp.LastLon;
  f.Altitude = cp.LastAlt;
  log::info("flight closed as it stood after a restart",
            {{"departure", cp.DepartureICAO}, {"aircraft", cp.AircraftType}});
  flight_.resume.reset();
  endFlight(f);
}

void Recorder::KeepFlightOnShutdown(Context shutdown) {
  std::lock_guard lock(mu_);
  shutdown_ = std::move(shutdown);
}

// While the connector stops, a flight in progress goes to the checkpoint and the recorder lets go
// of it without ending it; the next start resumes it. When the file cannot be written the flight
// is ended as usual rather than lost.
bool Recorder::suspendForShutdown() {
  if (!shutdown_ || !shutdown_->Done() || dataDir_.empty() || !recording() || !flight_.entry) return false;
  if (auto saved = writeCheckpoint(dataDir_, checkpointOf()); !saved) {
    log::warning("failed to save flight checkpoint", {{"error", saved.error()}});
    return false;
  }
  log::info("flight kept in checkpoint for the next start",
            {{"departure", flight_.entry->DepartureICAO}, {"aircraft", flight_.entry->AircraftType}});
  state_ = FlightState::Idle;
  flight_ = keptAfterEnd(std::move(flight_));
  return true;
}

}  // namespace vorna::telemetry
