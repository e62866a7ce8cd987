/*
 * Translates between the web interface's types and those of the recorder and the App. Reads copy a
 * snapshot into plain web structs; commands pass straight through, with optional plans and hooks
 * moved rather than copied.
 */
#include "status_bridge.h"

#include "navdata/resolver.h"
#include "telemetry/phase.h"

namespace vorna::connect {

// App values are read first and the recorder's snapshot afterwards, each under its own locking, so
// the two halves may describe slightly different moments.
web::LiveStatus RecorderStatus::Live(web::AutoRecordNotice notice) {
  web::LiveStatus s;
  s.simName = app_.GetSimName();
  s.dataStale = app_.IsDataStale();
  // Name and dismissed flag come from one call under one lock, so they belong together; with no
  // other simulator on offer they are empty and false.
  std::tie(s.otherSimName, s.otherSimDismissed) = app_.OtherSimAvailable();
  s.lastFlightSavedAt = app_.saveStatus->LastSavedAt();
  s.unsavedFlights = app_.saveStatus->Unsaved();

  // Only `Take` passes true here; any other notice value passes false. The snapshot is a local
  // copy, so its strings, frame and plan can be moved out below.
  telemetry::LiveSnapshot r = recorder_->Live(notice == web::AutoRecordNotice::Take);
  s.flightState = static_cast<int>(r.state);
  s.phase = std::string(telemetry::String(r.phase));
  s.frame = std::move(r.lastFrame);
  s.trail.reserve(r.trail.size());
  for (const auto& p : r.trail) s.trail.emplace_back(p.Lat, p.Lon);
  s.touchdownRate = r.touchdownRate;
  s.parkedCountdown = r.parkedCountdown;
  s.flightRules = std::move(r.flightRules);
  s.flightRulesManual = r.flightRulesManual;
  s.remarks = std::move(r.remarks);
  s.registrationOverride = std::move(r.registrationOverride);
  s.callsignOverride = std::move(r.callsignOverride);
  s.plan = std::move(r.plan);
  s.autoRecordStarted = r.autoRecordTriggered;
  return s;
}

web::NavdataStatus RecorderStatus::NavdataStatus() {
  navdata::StatusInfo s = recorder_->NavdataStatus();
  // Filled by position: the order must match the fields of `web::NavdataStatus`.
  return {s.XPlaneAvail, s.XPlanePath, s.MSFSAvail, s.MSFSCacheLen};
}

std::int64_t RecorderStatus::AirportCount() {
  // Reports 0 when no airport data is loaded.
  return app_.airports ? static_cast<std::int64_t>(app_.airports->Count()) : 0;
}

void RecorderStatus::StartRecording() { recorder_->StartRecording(); }

void RecorderStatus::EndFlight() { recorder_->EndFlight(); }

void RecorderStatus::SetRegistrationOverride(const std::string& registration) {
  recorder_->SetRegistrationOverride(registration);
}

void RecorderStatus::SetCallsignOverride(const std::string& callsign) { recorder_->SetCallsignOverride(callsign); }

void RecorderStatus::SetFlightRules(const std::string& rules) { recorder_->SetFlightRules(rules); }

void RecorderStatus::SetRemarks(const std::string& remarks) { recorder_->SetRemarks(remarks); }

void RecorderStatus::SetOFP(std::optional<logbook::SimBriefOFP> plan) { recorder_->SetOFP(std::move(plan)); }

void RecorderStatus::SetAutoRecord(bool on) { recorder_->SetAutoRecord(on); }

// Ends the current simulator connection if another simulator is on offer, otherwise does nothing.
void RecorderStatus::RequestSimSwitch() { app_.RequestSimSwitch(); }

void RecorderStatus::DismissSimPrompt() { app_.DismissSimPrompt(); }

void RecorderStatus::SetDeparturePrepHook(web::DeparturePrepFunc hook) {
  recorder_->SetDeparturePrepHook(std::move(hook));
}

}  // namespace vorna::connect
