/*
 * Translates calls from the web interface into calls on the recorder and the App, turning their
 * types into the plain numbers, strings and pairs that the interface expects. The callsign and
 * registration overrides live in two places: setters write the App's copy and then the recorder's,
 * while getters read only the App's.
 */
#include "status_bridge.h"

#include "navdata/resolver.h"
#include "telemetry/phase.h"

namespace vorna::connect {

// With no airport set loaded the pointer is null and the count is 0, the same answer as for an
// empty set.
std::int64_t RecorderStatus::AirportCount() {
  return app_.airports ? static_cast<std::int64_t>(app_.airports->Count()) : 0;
}

bool RecorderStatus::AutoRecordTriggered() { return recorder_->AutoRecordTriggered(); }

std::string RecorderStatus::CurrentPhase() { return std::string(telemetry::String(recorder_->CurrentPhase())); }

void RecorderStatus::DismissSimPrompt() { app_.DismissSimPrompt(); }

void RecorderStatus::EndFlight() { recorder_->EndFlight(); }

bool RecorderStatus::FlightRulesManuallySet() { return recorder_->FlightRulesManuallySet(); }

// The state leaves as its enum number, so renumbering the recorder's states changes what callers
// see.
int RecorderStatus::FlightState() { return static_cast<int>(recorder_->State()); }

std::string RecorderStatus::GetCallsignOverride() {
  // The returned string is copied before the lock is released, so a concurrent setter cannot
  // change it halfway.
  std::lock_guard lock(app_.mu);
  return app_.callsignOverride;
}

std::string RecorderStatus::GetFlightRules() { return recorder_->GetFlightRules(); }

std::optional<logbook::SimBriefOFP> RecorderStatus::GetOFP() { return recorder_->GetOFP(); }

std::string RecorderStatus::GetRegistrationOverride() {
  std::lock_guard lock(app_.mu);
  return app_.regOverride;
}

std::string RecorderStatus::GetRemarks() { return recorder_->GetRemarks(); }

bool RecorderStatus::IsDataStale() { return app_.IsDataStale(); }

Instant RecorderStatus::LastFlightSavedAt() { return app_.saveStatus->LastSavedAt(); }

std::int64_t RecorderStatus::UnsavedFlights() { return app_.saveStatus->Unsaved(); }

std::optional<sim::Frame> RecorderStatus::LastFrame() { return recorder_->LastFrame(); }

double RecorderStatus::LastTouchdownRate() { return recorder_->LastTouchdownRate(); }

web::NavdataStatus RecorderStatus::NavdataStatus() {
  navdata::StatusInfo s = recorder_->NavdataStatus();
  // Filled by position: the order here must follow the member order of web::NavdataStatus.
  return {s.XPlaneAvail, s.XPlanePath, s.MSFSAvail, s.MSFSCacheLen};
}

// The flag tells whether the user dismissed the prompt, not whether a simulator is there; an empty
// name says that none is.
std::pair<std::string, bool> RecorderStatus::OtherSimAvailable() { return app_.OtherSimAvailable(); }

std::int64_t RecorderStatus::ParkedCountdown() { return recorder_->ParkedCountdown(); }

void RecorderStatus::RequestSimSwitch() { app_.RequestSimSwitch(); }

void RecorderStatus::SetAutoRecord(bool on) { recorder_->SetAutoRecord(on); }

void RecorderStatus::SetCallsignOverride(const std::string& callsign) {
  {
    // The inner block drops the App's lock before the recorder takes its own, so the two are not
    // held together here. For a moment a reader can see the new callsign while the recorder still
    // has the old one.
    std::lock_guard lock(app_.mu);
    app_.callsignOverride = callsign;
  }
  recorder_->SetCallsignOverride(callsign);
}

void RecorderStatus::SetDeparturePrepHook(web::DeparturePrepFunc hook) {
  recorder_->SetDeparturePrepHook(std::move(hook));
}

void RecorderStatus::SetFlightRules(const std::string& rules) { recorder_->SetFlightRules(rules); }

void RecorderStatus::SetOFP(std::optional<logbook::SimBriefOFP> plan) { recorder_->SetOFP(std::move(plan)); }

void RecorderStatus::SetRegistrationOverride(const std::string& registration) {
  {
    std::lock_guard lock(app_.mu);
    app_.regOverride = registration;
  }
  recorder_->SetRegistrationOverride(registration);
}

void RecorderStatus::SetRemarks(const std::string& remarks) { recorder_->SetRemarks(remarks); }

std::string RecorderStatus::SimName() { return app_.getSimName(); }

void RecorderStatus::StartRecording() { recorder_->StartRecording(); }

std::vector<std::pair<double, double>> RecorderStatus::Trail() {
  auto points = recorder_->Trail();
  std::vector<std::pair<double, double>> out;
  out.reserve(points.size());
  // Latitude comes first: a point with Lat 47.5 and Lon 8.5 becomes {47.5, 8.5}.
  for (const auto& p : points) out.emplace_back(p.Lat, p.Lon);
  return out;
}

}  // namespace vorna::connect
