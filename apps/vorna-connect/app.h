#pragma once
// The connector: `App` is the state the web interface reads from other threads (its lock guards
// the simulator and switch state); a `Connector` builds the object graph on it once, follows
// simulators until the root context ends and owns every thread it starts. One App per process run.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "aviation/airport.h"
#include "core/channel.h"
#include "core/context.h"
#include "core/error.h"
#include "core/task_group.h"
#include "links.h"
#include "logbook/entry.h"
#include "sim/adapter.h"
#include "simbrief/endpoints.h"
#include "store/flight_saver.h"
#include "store/sqlite.h"
#include "sync/client.h"
#include "telemetry/recorder.h"
#include "updater/updater.h"
#include "web/server.h"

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

  // Set by the connector as it starts.
  std::shared_ptr<const aviation::airport::DB> airports;  // empty when the list could not be loaded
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

  void Cancel() const { ctx.Cancel(); }

  void SetSimName(const std::string& name);
  std::string GetSimName() const;
  void SetCurrentAdapter(std::shared_ptr<sim::Adapter> a);
  bool IsDataStale() const;
  void SetSimConnectAdapter(std::shared_ptr<sim::Adapter> a);
  std::shared_ptr<sim::Adapter> GetMSFSAdapter() const;
  void SetRunCancel(const Context& run);
  void ClearRunCancel();
  void ClearOtherSimState();

  // Simulator switching (switching.cpp). The probe runs once per connection until `run` ends.
  std::chrono::milliseconds otherSimProbeInterval{5000};
  void ProbeOtherSim(const Context& run, const std::string& connected);
  // The other simulator's name and the dismissed flag while it is available; else ("", false).
  std::pair<std::string, bool> OtherSimAvailable() const;
  void RequestSimSwitch();
  void DismissSimPrompt();

  // The tray's icon and menu (tray_menu.cpp); called once the tray is up. The tooltip follows the
  // connection until the root context ends or the returned task is dropped.
  [[nodiscard]] std::jthread SetupTray();
};

class WebTask;
class FlightSaverTask;
class RecorderStatus;

// Everything the connector runs, built in order by Start and taken down in the reverse order by
// the destructor: no request is served, no timer fires and no queued flight is left unstored once
// it has returned, and no thread it started is left. The App must outlive it.
class Connector {
 public:
  // Opens the logbook, restores a flight in progress and starts the saver, the web interface and
  // the periodic tasks. An error when the logbook or the web server cannot be set up.
  static Result<std::unique_ptr<Connector>> Start(App& app, const InitOptions& opts);
  ~Connector();
  Connector(const Connector&) = delete;
  Connector& operator=(const Connector&) = delete;

  // Follows simulators until the root context ends. A fault escaping the loop is logged and ends
  // simulator following, not the process: the saver then keeps going until the context ends.
  void Run();

 private:
  Connector(App& app, const InitOptions& opts);
  Result<void> openAirportsAndLogbook();
  Result<void> serve();
  void keepSavingUntilShutdown();

  App& app_;
  const InitOptions opts_;
  bool faulted_ = false;  // a fault stopped the start half-way: Run only keeps saving
  // The airport list, read (or fetched) while the logbook opens; the recorder is the first to need it.
  std::future<std::shared_ptr<const aviation::airport::DB>> airportsLoading_;
  std::shared_ptr<store::SQLite> db_;
  std::shared_ptr<sync::Client> sync_;
  std::shared_ptr<telemetry::Recorder> recorder_;
  std::unique_ptr<FlightSaverTask> saver_;
  std::shared_ptr<RecorderStatus> status_;
  std::shared_ptr<updater::Updater> updates_;
  // The pages' server object and the plan attach outlive the task that serves them; the hooks
  // that the recorder and the plan endpoints hold refer to them weakly, since each of them holds
  // the recorder's status in turn.
  std::shared_ptr<web::Server> pages_;
  std::shared_ptr<simbrief::DeparturePrep> departurePrep_;
  std::unique_ptr<WebTask> web_;
  TaskGroup background_;  // the periodic sync; ends with the root context
};

// Start, then Run until app.ctx ends. Returns an error only when the start fails.
Result<void> initAndRun(App& app, const InitOptions& opts);

}  // namespace vorna::connect
