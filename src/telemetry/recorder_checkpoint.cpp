// The recorder's side of the flight checkpoint: what a save takes from the flight in progress,
// the background saves, resuming a loaded flight and the checks its first frames must pass.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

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

Recorder::~Recorder() {
  std::unique_lock lock(savesMu_);
  savesDone_.wait(lock, [this] { return savesRunning_ == 0; });
}

FlightCheckpoint Recorder::checkpointOf() const {
  const logbook::Entry& e = *entry_;
  FlightCheckpoint cp;
  cp.StartedAt = e.Date;
  cp.DepartureICAO = e.DepartureICAO;
  cp.AircraftType = e.AircraftType;
  cp.AircraftModel = e.AircraftModel;
  cp.AircraftReg = e.AircraftReg;
  cp.Category = e.Category;
  cp.EngineType = e.EngineType;
  cp.SimName = simName_;
  cp.Trail = trail_;
  cp.Phases = transitions_;
  const TimeSummary times = time_.Summary();
  cp.RealTimeSec = seconds(times.RealDuration);
  cp.SimTimeSec = seconds(times.SimDuration);
  cp.NightSec = nightSeconds_;
  cp.DayLandings = dayLandings_;
  cp.NightLandings = nightLandings_;
  // The counts the entry is built from: touch-and-goes and full stops as the touch-and-go
  // detector judged them, go-arounds as the phase detector saw them.
  cp.TouchAndGos = vrDetector_.TouchAndGos();
  cp.GoArounds = phase_.GoArounds();
  cp.FullStops = vrDetector_.FullStops();
  if (lastFrame_) {
    cp.LastLat = lastFrame_->Latitude;
    cp.LastLon = lastFrame_->Longitude;
    cp.LastAlt = lastFrame_->Altitude;
  } else if (resume_) {
    // Resumed and no frame yet: the position the previous run left.
    cp.LastLat = resume_->lat;
    cp.LastLon = resume_->lon;
  }
  cp.CheckpointAt = now();
  cp.Rotation = takeoffPointOf(rotationPoint_);
  cp.PositiveRate = takeoffPointOf(liftoffPoint_);
  cp.WasInTakeoff = wasInTakeoff_;

  cp.FlightID = e.ID;
  cp.Callsign = e.Callsign;
  cp.FlightRules = flightRules_;
  cp.FlightRulesManual = flightRulesManuallySet_;
  cp.Remarks = remarks_;
  cp.TaxiOutTime = e.TaxiOutTime;
  cp.ImcSec = imcSeconds_;
  cp.TouchdownFPM = lastTouchdownFPM_;
  cp.TouchdownG = lastTouchdownG_;
  cp.PeakG = peakGForce_;
  if (!isZero(lastLandingTime_)) cp.LastLandingAt = lastLandingTime_;
  cp.Touchdown = touchdownPointOf(landedFrame_ ? landedFrame_ : touchdownFrame_);
  if (e.Approaches) cp.Approaches = *e.Approaches;
  cp.Telemetry = telemetry_;
  cp.LandingTrail = landingTrail_;
  cp.TrailSegments = trailSegments_;
  cp.OpenSegment = currentSegType_;
  cp.OpenSegmentStart = currentSegStart_;
  cp.LandingEventIdx = landingEventIdx_;
  cp.OFP = e.SimBriefOFP;
  return cp;
}

Result<void> Recorder::SaveCheckpoint(const std::string& dir) {
  std::lock_guard lock(mu_);
  if (!recording() || !entry_) return {};
  return WriteCheckpoint(dir, checkpointOf());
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
    ++savesRunning_;
  }
  std::thread([this, failureMessage] {
    Result<void> saved;
    {
      std::lock_guard lock(mu_);
      {
        std::lock_guard saves(savesMu_);
        saveQueued_ = false;
      }
      if (recording() && entry_) saved = WriteCheckpoint(dataDir_, checkpointOf());
    }
    if (!saved) log::warning(failureMessage, {{"error", saved.error()}});
    std::lock_guard saves(savesMu_);
    --savesRunning_;
    savesDone_.notify_all();
  }).detach();
}

void Recorder::deleteCheckpoint() const { DeleteCheckpoint(dataDir_); }

void Recorder::RestoreFromCheckpoint(const FlightCheckpoint& cp) {
  std::lock_guard lock(mu_);
  resetFlightLists();
  clearCapture();
  vrDetector_.Reset();
  parkedSince_ = Instant{};
  state_ = FlightState::Recording;
  simName_ = cp.SimName;
  aircraftIdentified_ = true;
  trail_ = cp.Trail;
  transitions_ = cp.Phases;
  nightSeconds_ = cp.NightSec;
  imcSeconds_ = cp.ImcSec;
  dayLandings_ = cp.DayLandings;
  nightLandings_ = cp.NightLandings;
  lastTouchdownFPM_ = cp.TouchdownFPM;
  lastTouchdownG_ = cp.TouchdownG;
  peakGForce_ = cp.PeakG;
  lastLandingTime_ = instantOr0(cp.LastLandingAt);
  telemetry_ = cp.Telemetry;
  // The sample clocks start afresh: the frames of the new connection need not continue the time
  // base of the old one, and a clock ahead of them would hold back every sample.
  landingTrail_ = cp.LandingTrail;
  trailSegments_ = cp.TrailSegments;
  currentSegType_ = cp.OpenSegment;
  currentSegStart_ = cp.OpenSegmentStart;
  landingEventIdx_ = cp.LandingEventIdx;
  flightRules_ = cp.FlightRules;
  flightRulesManuallySet_ = cp.FlightRulesManual;
  if (!flightRules_.empty()) phase_.SetFlightRules(flightRules_);
  remarks_ = cp.Remarks;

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
  e.ConnectorVersion = connectorVersion_;
  e.ID = cp.FlightID.empty() ? newFlightID() : cp.FlightID;
  e.Callsign = cp.Callsign;
  e.TaxiOutTime = cp.TaxiOutTime;
  if (!cp.Approaches.empty()) e.Approaches = cp.Approaches;
  e.SimBriefOFP = cp.OFP;
  entry_ = std::move(e);
  if (airports_) {
    if (const auto* dep = airports_->GetByIdent(cp.DepartureICAO)) depAirport_ = *dep;
  }

  // The saved time carries on; the time the connector was away is not counted.
  time_.Reset();
  time_.Start(now());
  time_.AddAccumulated(cp.RealTimeSec, cp.SimTimeSec);

  phase_.Reset();
  // A flight that had flown before the restart has been airborne: it ends normally when it is
  // parked, and is not taken for a ghost when it ends before the next airborne frame.
  if (HasFlown(cp)) phase_.MarkAirborne();
  phase_.RestoreCounts(cp.GoArounds, cp.TouchAndGos, cp.FullStops);
  vrDetector_.RestoreCounts(cp.TouchAndGos, cp.FullStops);
  wasInTakeoff_ = cp.WasInTakeoff;
  rotationPoint_ = frameOf(cp.Rotation);
  liftoffPoint_ = frameOf(cp.PositiveRate);
  if (rotationPoint_) vrDetector_.SetRotationIAS(rotationPoint_->IndicatedAirspeed);
  landedFrame_ = frameOf(cp.Touchdown);
  lastCheckpoint_ = now();
  resume_ = ResumeCheck{cp.LastLat, cp.LastLon, cp.CheckpointAt, cp.AircraftType};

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
  if (!resume_) return false;
  if (!recording()) {
    resume_.reset();
    return false;
  }
  ResumeCheck& check = *resume_;
  if (check.positionPending) {
    check.positionPending = false;
    if (check.lat != 0 || check.lon != 0) {
      const double rate = std::max(1.0, f.SimRate);
      const double awayHours = std::max(0.0, seconds(now() - check.savedAt)) / 3600;
      const double threshold = 2 * rate + kMaxResumeGroundSpeedKt * rate * awayHours;
      const double dist = aviation::geo::HaversineNM(check.lat, check.lon, f.Latitude, f.Longitude);
      if (!(dist <= threshold)) {
        log::warning("teleport detected — discarding phantom flight", {{"dist_nm", roundTo(dist, 0.1)},
                                                                         {"threshold", roundTo(threshold, 0.1)},
                                                                         {"sim_rate", f.SimRate},
                                                                         {"from", position(check.lat, check.lon)},
                                                                         {"to", position(f.Latitude, f.Longitude)}});
        discardFlight();
        resume_.reset();
        return true;
      }
    }
  }
  if (check.aircraftPending && !f.AircraftType.empty()) {
    check.aircraftPending = false;
    const aviation::aircraft::Identification id =
        simName_ == sim::kXPlaneName ? aviation::aircraft::ParseXPlane(f.AircraftType, f.AircraftReg)
                                     : aviation::aircraft::ParseMSFS("", f.AircraftType, f.AircraftModel, f.AircraftReg);
    if (!check.aircraftType.empty() && id.type.ICAOCode != check.aircraftType) {
      log::warning("resumed flight belongs to another aircraft — discarding",
                   {{"checkpoint", check.aircraftType}, {"simulator", id.type.ICAOCode}});
      discardFlight();
      resume_.reset();
      return true;
    }
    // The callsign is not kept in the checkpoint; the simulator still knows it.
    if (entry_->Callsign.empty()) entry_->Callsign = callsignOverride_.empty() ? f.Callsign : callsignOverride_;
  }
  if (!check.positionPending && !check.aircraftPending) resume_.reset();
  return false;
}

// The remark that tells the pilot why a flight ends where the connector last saw it.
constexpr std::string_view kClosedAfterRestartRemark = "Closed after a restart: the connector was away for more than 24 h.";

void Recorder::CloseStaleFlight(const FlightCheckpoint& cp) {
  RestoreFromCheckpoint(cp);
  std::lock_guard lock(mu_);
  if (!recording()) return;
  std::string remarks = remarks_.empty() ? std::string(kClosedAfterRestartRemark)
                                         : remarks_ + " " + std::string(kClosedAfterRestartRemark);
  remarks_ = std::string(text::cutUtf8(remarks, kMaxRemarksBytes));
  sim::Frame f;
  f.Timestamp = now();
  f.Latitude = cp.LastLat;
  f.Longitude = cp.LastLon;
  f.Altitude = cp.LastAlt;
  log::info("flight closed as it stood after a restart",
            {{"departure", cp.DepartureICAO}, {"aircraft", cp.AircraftType}});
  resume_.reset();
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
  if (!shutdown_ || !shutdown_->done() || dataDir_.empty() || !recording() || !entry_) return false;
  if (auto saved = WriteCheckpoint(dataDir_, checkpointOf()); !saved) {
    log::warning("failed to save flight checkpoint", {{"error", saved.error()}});
    return false;
  }
  log::info("flight kept in checkpoint for the next start",
            {{"departure", entry_->DepartureICAO}, {"aircraft", entry_->AircraftType}});
  state_ = FlightState::Idle;
  entry_.reset();
  resume_.reset();
  return true;
}

}  // namespace vorna::telemetry
