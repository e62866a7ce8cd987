// Flight start, completion and discard. All of it runs with the recorder's lock held.

#include <optional>
#include <utility>

#include "core/log.h"
#include "core/uuid.h"
#include "logbook/pending_flights.h"
#include "telemetry/recorder.h"
#include "telemetry/recorder_rules.h"

namespace vorna::telemetry {

// Without a random source the store gives the id at insert, as it does for imported flights; the
// flight then has no pending file, and the checkpoint carries it instead.
std::string newFlightID() {
  auto id = newUUID();
  if (!id) log::warning("no flight id before saving", {{"error", id.error()}});
  return id ? *id : std::string();
}

void Recorder::startFlight(bool automatic, const sim::Frame& f) {
  log::info("flight starting", {{"lat", f.Latitude}, {"lon", f.Longitude}});
  state_ = FlightState::Recording;
  flight_ = FlightInProgress{};
  FlightInProgress& fl = flight_;

  logbook::Entry e;
  e.Date = blockClock_.Running() ? blockClock_.OffBlocks() : f.Timestamp;
  e.Simulator = simName_;
  e.Source = "vornalog";
  e.ConnectorVersion = connectorVersion_;
  // Known from the start so that the checkpoint, the pending file and the logbook row all name
  // the same flight and it is never stored twice.
  e.ID = newFlightID();
  fl.entry = std::move(e);

  if (choices_.pendingPlan) {
    const logbook::SimBriefOFP& plan = *choices_.pendingPlan;
    log::info("SimBrief OFP attached to flight", {{"origin", plan.Origin}, {"dest", plan.Destination}});
    prefetchFacility(plan.Origin, false);
    prefetchFacility(plan.Destination, false);
    fl.entry->SimBriefOFP = std::exchange(choices_.pendingPlan, std::nullopt);
  } else if (departurePrep_) {
    departurePrepFireLocked(f);
  }

  std::vector<aviation::LandingPoint> prefix = rollBuf_.TakePrefix(f.Heading);
  if (automatic && !prefix.empty()) {
    fl.lastTrailTime = prefix.back().Timestamp;
    logRollPrefix(prefix);
    fl.landingTrail = std::move(prefix);
  }

  if (f.OnGround && phase_.Current() == Phase::Takeoff) {
    // The detector confirmed Takeoff on this very frame, before the flight existed, so the
    // transition was ignored.
    seedTakeoff(fl, f);
    log::info("takeoff: seeded capture state + recorded Takeoff phase (enter-Takeoff was idle-swallowed)",
              {{"ias", f.IndicatedAirspeed}, {"gs", f.GroundSpeed}});
  }

  if (blockClock_.Running()) {
    fl.entry->TaxiOutTime = roundTo(time_.RealHours(), 0.01);
    log::info("block clock: adopted taxi-out at takeoff roll",
              {{"taxi_out_h", *fl.entry->TaxiOutTime}, {"off_blocks", formatRFC3339(blockClock_.OffBlocks())}});
  } else {
    time_.Reset();
    time_.Start(f.Timestamp);
  }
  blockClock_.Reset();
  rollBuf_.Reset();

  if (auto dep = nearestAirport(f.Latitude, f.Longitude, kNearestAirportNM)) {
    fl.departure = *dep->Airport;
    fl.entry->DepartureICAO = dep->Airport->Ident;
    log::info("departure airport detected",
              {{"icao", dep->Airport->Ident}, {"name", dep->Airport->Name}, {"dist", dep->DistNM}});
    prefetchFacility(dep->Airport->Ident, false);
  }
}

void Recorder::endFlight(const sim::Frame& f) {
  time_.Stop(f.Timestamp);
  if (!phase_.WasAirborne() && !f.IsCrashed) {
    const logbook::Entry* e = flight_.entry ? &*flight_.entry : nullptr;
    log::info("endFlight: discarding ghost recording (never airborne, no crash)",
              {{"from", e ? e->DepartureICAO : ""}, {"aircraft", e ? e->AircraftType : ""}});
    discardFlight();
    return;
  }
  state_ = FlightState::Ending;
  if (!flight_.entry) flight_.entry.emplace();
  resolveArrivalICAO(f);

  logbook::Entry e = finishedEntry(
      flight_,
      FinishInputs{
          .times = time_.Summary(), .goArounds = phase_.GoArounds(), .choices = choices_, .lastFrame = lastFrame_});
  analyseRunways(e, navdata_.get());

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
  // The countdown that ended this flight is over with the rest of it; it must not be "cancelled"
  // by the next one.
  flight_ = keptAfterEnd(std::move(flight_));
}

// The finished flight waits in a pending file until the logbook has it; only then may the
// checkpoint go, so a crash at any moment leaves one of the two. When the pending file cannot be
// written (a full disk) the checkpoint stays: a restart resumes the flight from it instead.
bool Recorder::keepUntilStored(const logbook::Entry& e) {
  if (dataDir_.empty()) return false;
  if (auto written = logbook::writePendingFlight(dataDir_, e); !written) {
    log::warning("failed to keep finished flight until it is saved; checkpoint kept", {{"error", written.error()}});
    return false;
  }
  deleteCheckpoint();
  return true;
}

void Recorder::handOver(logbook::Entry e, bool kept) {
  switch (completed_->TrySend(std::move(e))) {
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
  if (flight_.entry) {
    log::info("phantom flight discarded",
              {{"from", flight_.entry->DepartureICAO}, {"aircraft", flight_.entry->AircraftType}});
  }
  state_ = FlightState::Idle;
  flight_ = FlightInProgress{};
  forgetFlightChoices();
  phase_.Reset();
  time_.Reset();
  deleteCheckpoint();
}

// The rules and remarks were chosen for the flight that is gone; the overrides and the plan stay.
void Recorder::forgetFlightChoices() {
  choices_.flightRules.clear();
  choices_.flightRulesManual = false;
  choices_.remarks.clear();
}

}  // namespace vorna::telemetry
