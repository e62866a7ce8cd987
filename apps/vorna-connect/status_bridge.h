#pragma once
// The status bridge: how the web interface reads and drives the recorder and the connector loop.
// Every operation forwards to the recorder (which takes its own lock) or to the App (under its
// lock); the bridge keeps no state of its own.

#include <memory>

#include "app.h"
#include "telemetry/recorder.h"
#include "web/status.h"

namespace vorna::connect {

class RecorderStatus : public web::StatusProvider {
 public:
  RecorderStatus(std::shared_ptr<telemetry::Recorder> recorder, App& app)
      : recorder_(std::move(recorder)), app_(app) {}

  std::int64_t AirportCount() override;
  bool AutoRecordTriggered() override;
  std::string CurrentPhase() override;
  void DismissSimPrompt() override;
  void EndFlight() override;
  bool FlightRulesManuallySet() override;
  int FlightState() override;
  std::string GetCallsignOverride() override;
  std::string GetFlightRules() override;
  std::optional<logbook::SimBriefOFP> GetOFP() override;
  std::string GetRegistrationOverride() override;
  std::string GetRemarks() override;
  bool IsDataStale() override;
  Instant LastFlightSavedAt() override;
  std::int64_t UnsavedFlights() override;
  std::optional<sim::Frame> LastFrame() override;
  double LastTouchdownRate() override;
  web::NavdataStatus NavdataStatus() override;
  std::pair<std::string, bool> OtherSimAvailable() override;
  std::int64_t ParkedCountdown() override;
  void RequestSimSwitch() override;
  void SetAutoRecord(bool on) override;
  void SetCallsignOverride(const std::string& callsign) override;
  void SetDeparturePrepHook(web::DeparturePrepFunc hook) override;
  void SetFlightRules(const std::string& rules) override;
  void SetOFP(std::optional<logbook::SimBriefOFP> plan) override;
  void SetRegistrationOverride(const std::string& registration) override;
  void SetRemarks(const std::string& remarks) override;
  std::string SimName() override;
  void StartRecording() override;
  std::vector<std::pair<double, double>> Trail() override;

 private:
  std::shared_ptr<telemetry::Recorder> recorder_;
  App& app_;
};

}  // namespace vorna::connect
