#pragma once
// The status bridge: how the web interface reads and drives the recorder and the connector loop.
// Every operation forwards to the recorder (which takes its own lock) or to the App (under its
// lock); the bridge keeps no state of its own. The recorder alone keeps the pilot's choices,
// the registration and callsign overrides among them.

#include <memory>

#include "app.h"
#include "telemetry/recorder.h"
#include "web/status.h"

namespace vorna::connect {

class RecorderStatus : public web::StatusProvider {
 public:
  RecorderStatus(std::shared_ptr<telemetry::Recorder> recorder, App& app) : recorder_(std::move(recorder)), app_(app) {}

  web::LiveStatus Live(web::AutoRecordNotice notice) override;
  web::NavdataStatus NavdataStatus() override;
  std::int64_t AirportCount() override;

  void StartRecording() override;
  void EndFlight() override;
  void SetRegistrationOverride(const std::string& registration) override;
  void SetCallsignOverride(const std::string& callsign) override;
  void SetFlightRules(const std::string& rules) override;
  void SetRemarks(const std::string& remarks) override;
  void SetOFP(std::optional<logbook::SimBriefOFP> plan) override;
  void SetAutoRecord(bool on) override;
  void RequestSimSwitch() override;
  void DismissSimPrompt() override;
  void SetDeparturePrepHook(web::DeparturePrepFunc hook) override;

 private:
  std::shared_ptr<telemetry::Recorder> recorder_;
  App& app_;
};

}  // namespace vorna::connect
