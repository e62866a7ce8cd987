// The recorder's links to airport data and to the outside: the arrival airport, runway-data
// prefetch and analysis, and the departure-preparation cue.

#include <cctype>
#include <filesystem>
#include <system_error>

#include "core/log.h"
#include "telemetry/recorder.h"
#include "text/case.h"

namespace vorna::telemetry {
void Recorder::resolveArrivalICAO(const sim::Frame& f) {
  if (airports_ && f.Latitude != 0) {
    if (auto arr = airports_->Nearest(f.Latitude, f.Longitude, kNearestAirportNM)) {
      flight_.arrival = *arr->Airport;
      flight_.entry->ArrivalICAO = arr->Airport->Ident;
      log::info("arrival airport resolved", {{"icao", arr->Airport->Ident},
                                             {"name", arr->Airport->Name},
                                             {"dist", arr->DistNM},
                                             {"source", "proximity"}});
      return;
    }
  }
  // Ended without a position (the connection dropped): the flight plan says where it went.
  logbook::Entry& e = *flight_.entry;
  if (e.SimBriefOFP && !e.SimBriefOFP->Destination.empty()) {
    e.ArrivalICAO = text::asciiUpper(e.SimBriefOFP->Destination);
    if (airports_) {
      if (const auto* known = airports_->GetByIdent(e.ArrivalICAO)) flight_.arrival = *known;
    }
    log::info("arrival airport resolved", {{"icao", e.ArrivalICAO}, {"source", "ofp_fallback"}});
    return;
  }
  log::debug("arrival airport unresolved (no proximity hit, no OFP)");
}

std::string Recorder::updateCandidateArrival() {
  if (!airports_ || !lastFrame_) return "";
  auto candidate = airports_->Nearest(lastFrame_->Latitude, lastFrame_->Longitude, kNearestAirportNM);
  if (!candidate) return "";
  log::debug("candidate arrival recorded for navdata prefetch (not committed)",
             {{"icao", candidate->Airport->Ident}, {"phase", "candidate"}});
  return candidate->Airport->Ident;
}

void Recorder::maybeDeparturePrep(const sim::Frame& f) {
  if (!departurePrep_ || recording()) return;
  const Phase phase = phase_.Current();
  if (phase == Phase::Parked) {
    departurePrepFired_ = false;
  } else if (phase == Phase::Taxi && !departurePrepFired_) {
    departurePrepFireLocked(f);
  }
}

void Recorder::departurePrepFireLocked(const sim::Frame& f) {
  departurePrepFired_ = true;
  std::string ident;
  if (auto here = nearestAirport(f.Latitude, f.Longitude, kNearestAirportNM)) ident = here->Airport->Ident;
  log::info("departure prep cue", {{"icao", ident}});
  // On a task of its own and without the lock: the receiver may call back into the recorder.
  background_.Spawn([hook = departurePrep_, ident](const Context&) { hook(ident); });
}

}  // namespace vorna::telemetry
