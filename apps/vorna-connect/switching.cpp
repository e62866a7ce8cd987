// Simulator switching: while one simulator is connected, watch for the other one; the web
// interface offers the switch, and accepting it ends the connection so the loop connects the other.

#include <chrono>

#include "app.h"
#include "core/log.h"
#include "detect.h"

namespace vorna::connect {

namespace {

// The simulator that is not `connected`, or empty for an unknown name.
std::string otherSimulator(const std::string& connected) {
  if (connected == sim::kXPlaneName) return sim::kMSFSName;
  if (connected == sim::kMSFSName) return sim::kXPlaneName;
  return {};
}

// Whether the other simulator runs: MSFS by its SimConnect port alone (no handshake, so the
// probe never disturbs it), X-Plane by its Web API.
bool otherSimPresent(const SimulatorLinks& links, const std::string& other) {
  if (other == sim::kMSFSName) {
    return links.portOpen ? links.portOpen("127.0.0.1", simconnectPort()) : probePort("127.0.0.1", simconnectPort());
  }
  if (other == sim::kXPlaneName) {
    return links.xplaneAvailable && links.xplaneAvailable("127.0.0.1", kXPlaneWebPort, std::chrono::seconds(5));
  }
  return false;
}

}  // namespace

void App::ProbeOtherSim(const Context& run, const std::string& connected) {
  const std::string other = otherSimulator(connected);
  while (run.SleepFor(otherSimProbeInterval)) {
    if (other.empty()) continue;
    bool present = otherSimPresent(links, other);
    if (run.Done()) return;  // the answer belongs to a connection that has ended
    std::lock_guard lock(mu);
    if (present && !(otherSimAvailable && otherSimName == other)) {
      log::info("other simulator detected — prompting user", {{"sim", other}});
      otherSimAvailable = true;
      otherSimName = other;
    } else if (!present && otherSimAvailable) {
      log::info("other simulator no longer available — re-arming prompt for next reappearance",
                {{"sim", otherSimName}});
      otherSimAvailable = false;
      otherSimName.clear();
      otherSimDismissed = false;
    }
  }
}

std::pair<std::string, bool> App::OtherSimAvailable() const {
  std::lock_guard lock(mu);
  if (!otherSimAvailable) return {"", false};
  return {otherSimName, otherSimDismissed};
}

void App::RequestSimSwitch() {
  std::optional<Context> run;
  std::string target;
  {
    std::lock_guard lock(mu);
    target = otherSimName;
    if (runContext && !target.empty()) {
      switchTarget = target;
      run = std::move(runContext);
      runContext.reset();
    }
  }
  if (!run) {
    log::debug("sim-switch requested with no valid target — ignoring", {{"target", target}});
    return;
  }
  log::info("user accepted sim-switch prompt", {{"target", target}});
  // Outside the lock: ending the run wakes the loop, which takes the lock itself.
  run->Cancel();
}

void App::DismissSimPrompt() {
  std::lock_guard lock(mu);
  if (otherSimName.empty()) return;
  otherSimDismissed = true;
  log::info("user dismissed sim-switch prompt", {{"sim", otherSimName}});
}

}  // namespace vorna::connect
