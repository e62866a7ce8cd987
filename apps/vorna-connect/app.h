#pragma once
// The connector: builds the object graph once, then follows simulators until the root context
// ends. One App per process; its lock guards the simulator and switch state that the web
// interface reads from other threads.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "aviation/airport.h"
#include "core/channel.h"
#include "core/context.h"
#include "core/error.h"
#include "links.h"
#include "logbook/entry.h"
#include "sim/adapter.h"
#include "store/flight_saver.h"
#include "store/sqlite.h"
#include "telemetry/recorder.h"

namespace vorna::connect {

inline constexpr const char* kVersion = "1.1.15";

struct InitOptions {
  std::string dataDir;
  std::string dbPath;
  std::string simconnectAddr;  // empty: automatic detection
  std::string xplaneHost;      // empty: automatic detection
};

struct App {
  // Set before start.
  Context ctx;  // root context: ends on a signal, tray exit or cancel()
  int webPort = 19870;
  std::string lang = "en";
  bool noBrowser = false;
  SimulatorLinks links;

  // Set by initAndRun.
  std::shared_ptr<store::SQLite> db;
  std::shared_ptr<const aviation::airport::DB> airports;  // empty when the list could not be loaded
  std::shared_ptr<telemetry::Recorder> recorder;
  // Finished flights on their way from the recorder to the flight saver.
  std::shared_ptr<Channel<logbook::Entry>> completed = std::make_shared<Channel<logbook::Entry>>(
      store::kCompletedQueueCapacity);
  // Whether finished flights reached the logbook, for the pages.
  std::shared_ptr<store::SaveStatus> saveStatus = std::make_shared<store::SaveStatus>();

  // Guarded by mu.
  mutable std::mutex mu;
  std::string simName;
  std::shared_ptr<sim::Adapter> currentAdapter;
  std::shared_ptr<sim::Adapter> currentSCAdapter;
  bool otherSimAvailable = false;
  std::string otherSimName;
  bool otherSimDismissed = false;
  std::string switchTarget;
  std::optional<Context> runContext;  // cancelling it ends the current connection

  void cancel() const { ctx.cancel(); }

  void setSimName(const std::string& name);
  std::string getSimName() const;
  void setCurrentAdapter(std::shared_ptr<sim::Adapter> a);
  bool IsDataStale() const;
  void setSimConnectAdapter(std::shared_ptr<sim::Adapter> a);
  std::shared_ptr<sim::Adapter> getMSFSAdapter() const;
  void setRunCancel(const Context& run);
  void clearRunCancel();
  void clearOtherSimState();

  // Simulator switching (switching.cpp). The probe runs once per connection until `run` ends.
  std::chrono::milliseconds otherSimProbeInterval{5000};
  void probeOtherSim(const Context& run, const std::string& connected);
  // The other simulator's name and the dismissed flag while it is available; else ("", false).
  std::pair<std::string, bool> OtherSimAvailable() const;
  void RequestSimSwitch();
  void DismissSimPrompt();

  // The tray's icon, menu and tooltip task (tray_menu.cpp); called once the tray is up.
  void setupTray();
};

// Builds everything in order and runs the simulator loop until app.ctx ends. Returns an error only
// when initialisation fails. A fault escaping the loop is logged and ends simulator following, not
// the process.
Result<void> initAndRun(App& app, const InitOptions& opts);

}  // namespace vorna::connect
