#include "app.h"

#include <httplib.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>
#include <typeinfo>

#include "core/files.h"
#include "core/log.h"
#include "detect.h"
#include "diagnostics.h"
#include "http/services.h"
#include "logbook/pending_flights.h"
#include "navdata/xplane_discovery.h"
#include "navdata_setup.h"
#include "platform/desktop.h"
#include "simbrief/endpoints.h"
#include "status_bridge.h"
#include "sync/endpoints.h"
#include "updater/endpoints.h"
#include "web/preferences_file.h"
#include "web/server.h"
#include "web/store_flights.h"
#include "web_routes.h"
#include "web_task.h"

namespace vorna::connect {

void App::setSimName(const std::string& name) {
  std::lock_guard lock(mu);
  simName = name;
}

std::string App::getSimName() const {
  std::lock_guard lock(mu);
  return simName;
}

void App::setCurrentAdapter(std::shared_ptr<sim::Adapter> a) {
  std::lock_guard lock(mu);
  currentAdapter = std::move(a);
}

bool App::IsDataStale() const {
  std::lock_guard lock(mu);
  return currentAdapter && currentAdapter->IsDataStale();
}

void App::setSimConnectAdapter(std::shared_ptr<sim::Adapter> a) {
  std::lock_guard lock(mu);
  currentSCAdapter = std::move(a);
}

std::shared_ptr<sim::Adapter> App::getMSFSAdapter() const {
  std::lock_guard lock(mu);
  return currentSCAdapter;
}

void App::setRunCancel(const Context& run) {
  std::lock_guard lock(mu);
  runContext = run;
}

void App::clearRunCancel() {
  std::lock_guard lock(mu);
  runContext.reset();
}

void App::clearOtherSimState() {
  std::lock_guard lock(mu);
  otherSimAvailable = false;
  otherSimName.clear();
  otherSimDismissed = false;
}

namespace {

void forgetConnection(App& app, const std::shared_ptr<sim::Adapter>& adapter, const Context& run) {
  run.cancel();
  app.clearRunCancel();
  (void)adapter->Close();
  app.setCurrentAdapter(nullptr);
  app.setSimConnectAdapter(nullptr);
}

void simulatorLoop(App& app, const InitOptions& opts) {
  while (!app.ctx.done()) {
    app.clearOtherSimState();
    std::string target;
    {
      std::lock_guard lock(app.mu);
      target.swap(app.switchTarget);
    }

    Result<std::unique_ptr<sim::Adapter>> connected = fail("no adapter");
    if (!target.empty()) {
      connected = connectTarget(app.ctx, app.links, target);
      if (!connected) {
        log::warning("switch target unavailable, falling back to detection",
                     {{"error", connected.error()}, {"target", target}});
        connected = detectOrConnect(app.ctx, app.links, opts.simconnectAddr, opts.xplaneHost);
      }
    } else {
      connected = detectOrConnect(app.ctx, app.links, opts.simconnectAddr, opts.xplaneHost);
    }

    if (!connected) {
      if (app.ctx.done()) break;
      log::warning("simulator not found, retrying in 10s...", {{"error", connected.error()}});
      app.setSimName("");
      if (!app.ctx.sleep_for(std::chrono::seconds(10))) break;
      continue;
    }

    std::shared_ptr<sim::Adapter> adapter = std::move(*connected);
    std::string name = adapter->Name();
    app.setSimName(name);
    app.setCurrentAdapter(adapter);
    app.recorder->SetSimName(name);
    log::info("connected", {{"simulator", name}});
    if (name == sim::kMSFSName) app.setSimConnectAdapter(adapter);

    Context run = app.ctx.child();
    app.setRunCancel(run);
    auto frames = adapter->Subscribe(run);
    if (!frames) {
      log::warning("subscribe failed, retrying in 10s...", {{"error", frames.error()}});
      forgetConnection(app, adapter, run);
      app.setSimName("");
      if (!app.ctx.sleep_for(std::chrono::seconds(10))) break;
      continue;
    }

    // Watches for the other simulator while this connection lasts; joined once the run has ended.
    std::jthread otherSimProbe([&app, run, name] { app.probeOtherSim(run, name); });
    // Destroyed before the thread: a fault leaving this scope ends the run, so the join is short.
    struct EndRun {
      const Context& run;
      ~EndRun() { run.cancel(); }
    } endRun{run};
    app.recorder->Run(run, **frames);

    forgetConnection(app, adapter, run);
    otherSimProbe.join();
    // A flight never spans two connections.
    app.recorder->Reset();
    if (app.ctx.done()) break;
    log::info("simulator disconnected, reconnecting in 5s...");
    app.setSimName("");
    // Deliberately not interruptible: a simulator that just went away gets its pause.
    std::this_thread::sleep_for(std::chrono::seconds(5));
  }
}

// Runs the flight saver for as long as the connector runs. On the way out the queue is closed and
// the saver finishes storing whatever is still queued, so a flight that ended just before shutdown
// is not lost.
class FlightSaverTask {
 public:
  FlightSaverTask(App& app, const std::string& dataDir, std::function<void(const logbook::Entry&)> onSaved)
      : queue_(app.completed),
        thread_([db = app.db, queue = app.completed,
                 opts = store::FlightSaverOptions{dataDir, app.ctx, app.saveStatus, std::chrono::seconds(1),
                                                  std::chrono::seconds(60), std::move(onSaved)}] {
          store::runFlightSaver(*db, *queue, opts);
        }) {}
  ~FlightSaverTask() {
    queue_->close();
    thread_.join();
  }
  FlightSaverTask(const FlightSaverTask&) = delete;
  FlightSaverTask& operator=(const FlightSaverTask&) = delete;

 private:
  std::shared_ptr<Channel<logbook::Entry>> queue_;
  std::thread thread_;
};

// The airport list in the data directory, fetched first when it is missing or has grown old.
// Without one the recorder names no airports.
std::shared_ptr<const aviation::airport::DB> loadAirports(const std::string& dataDir, const std::string& url) {
  aviation::airport::FetchOptions fetch;
  fetch.url = url;
  auto loaded = aviation::airport::LoadOrFetch(files::pathFromUtf8(dataDir), fetch);
  if (loaded) return std::make_shared<const aviation::airport::DB>(std::move(*loaded));
  log::warning("failed to load airport database", {{"error", loaded.error()}});
  return std::make_shared<const aviation::airport::DB>();
}

// A flight that was in progress when the connector last stopped carries on. One that had already
// ended (its pending file or its logbook row exists) is not resumed a second time; one whose
// checkpoint is too old to resume but that had flown is closed as it stood and stored.
void restoreFlight(App& app, const std::string& dataDir) {
  app.recorder->KeepFlightOnShutdown(app.ctx);
  auto checkpoint = telemetry::LoadCheckpoint(dataDir);
  if (!checkpoint) return;
  const std::string& id = checkpoint->FlightID;
  if (logbook::HasPendingFlight(dataDir, id) || store::LogbookHas(*app.db, id)) {
    log::info("flight checkpoint belongs to a finished flight, removing", {{"flight_id", id}});
    telemetry::DeleteCheckpoint(dataDir);
    return;
  }
  if (telemetry::IsStale(*checkpoint, std::chrono::system_clock::now())) {
    app.recorder->CloseStaleFlight(*checkpoint);
  } else {
    app.recorder->RestoreFromCheckpoint(*checkpoint);
  }
}

// After a fault has stopped simulator following, the web page can still end the flight in
// progress, so the saver is kept until the connector stops; the flight itself stays in its
// checkpoint for the next start.
void keepSavingUntilShutdown(App& app, const std::string& dataDir) {
  app.ctx.wait();
  if (auto saved = app.recorder->SaveCheckpoint(dataDir); !saved) {
    log::warning("failed to save flight checkpoint", {{"error", saved.error()}});
  }
}

// A synchronisation 2 s after each saved flight, while signed in.
std::function<void(const logbook::Entry&)> postFlightSync(std::shared_ptr<sync::Client> client) {
  return [client](const logbook::Entry&) {
    if (!client->IsAuthenticated()) return;
    std::thread([client] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      if (auto r = client->DoSync(); !r) log::warning("post-flight sync failed", {{"error", r.error()}});
    }).detach();
  };
}

// Every 300 s (the first run 300 s after start) while signed in, until the root context ends.
void startPeriodicSync(const Context& ctx, std::shared_ptr<sync::Client> client) {
  std::thread([ctx, client] {
    while (ctx.sleep_for(std::chrono::seconds(300))) {
      if (!client->IsAuthenticated()) continue;
      if (auto r = client->DoSync(); !r) log::warning("periodic sync failed", {{"error", r.error()}});
    }
  }).detach();
}

}  // namespace

Result<void> initAndRun(App& app, const InitOptions& opts) {
  const http::ServiceAddresses services = http::ServiceAddressesFromEnvironment();
  app.airports = loadAirports(opts.dataDir, services.airportsURL);
  auto opened = store::SQLite::Open(files::pathFromUtf8(opts.dbPath));
  if (!opened) return fail(wrap("open logbook database", opened.error()));
  app.db = std::move(*opened);
  auto flights = app.db->Count();
  log::info("logbook opened", {{"path", opts.dbPath}, {"flights", flights ? *flights : 0}});

  auto syncClient = std::make_shared<sync::Client>(sync::ClientConfig{
      files::pathFromUtf8(opts.dataDir), services.cloudBaseURL, sync::StoreLogbook(app.db), nullptr, nullptr});
  (void)syncClient->LoadState();
  // The preferences hold signed in or out; the recorder starts with the stored choices.
  auto preferences = web::PreferencesFile::Open(files::pathFromUtf8(opts.dataDir), sync::PreferencesAccess(syncClient));
  const web::Preferences stored = preferences->StoredPreferences().value_or(web::Preferences{});

  app.recorder = std::make_shared<telemetry::Recorder>(app.airports, opts.dataDir, app.completed);
  app.recorder->SetConnectorVersion(kVersion);
  app.recorder->SetNavdata(startNavdata(app, opts.dataDir, stored.xplanePath));
  const bool autoRecord = stored.autoRecord != "false";
  app.recorder->SetAutoRecord(autoRecord);
  if (!autoRecord) log::info("auto-record is off (settings)");
  restoreFlight(app, opts.dataDir);

  FlightSaverTask saver(app, opts.dataDir, postFlightSync(syncClient));
  auto status = std::make_shared<RecorderStatus>(app.recorder, app);

  updater::Config updaterConfig;
  updaterConfig.currentVersion = kVersion;
  updaterConfig.cloudBaseURL = services.cloudBaseURL;
  updaterConfig.expectedPublisher = updater::kInstallerPublisher;
  auto updates = std::make_shared<updater::Updater>(std::move(updaterConfig));
  updates->StartPeriodicCheck(app.ctx);
  // Outside the try: after a fault in the loop the page can still end the flight in progress. The
  // pages' server object and the plan attach outlive the task that serves them; the hooks that
  // the recorder and the plan endpoints hold refer to them weakly, since each of them holds the
  // recorder's status in turn.
  std::shared_ptr<web::Server> pages;
  std::shared_ptr<simbrief::DeparturePrep> departurePrep;
  std::unique_ptr<WebTask> webTask;
  try {
    web::ServerConfig webConfig{opts.simconnectAddr.empty() ? "127.0.0.1:5111 (auto)" : opts.simconnectAddr,
                                app.webPort, files::utf8FromPath(app.db->Path())};
    webConfig.PhotoServiceURL = services.photosBaseURL;
    webConfig.pickFolder = platform::pickFolder;
    webConfig.findAptDatInRoot = [](const std::string& root) { return navdata::FindAptDatInRoot(root); };
    webConfig.discoverXPlaneAptDat = navdata::DiscoverXPlaneAptDat;
    auto web = web::NewServer(std::make_shared<web::StoreFlights<store::SQLite>>(app.db), status, kVersion, updates,
                              preferences, app.lang, webConfig, app.airports);
    if (!web) return fail(wrap("create web server", web.error()));
    simbrief::ClientConfig simbriefConfig;
    simbriefConfig.baseURL = services.simbriefBaseURL;
    simbrief::EndpointDeps simbriefDeps{
        std::make_shared<simbrief::Client>(std::move(simbriefConfig)), status, syncClient,
        [web = std::weak_ptr(*web)](const std::string& registration, const std::string& airline) {
          if (auto pages = web.lock()) pages->TriggerPhotoFetch(registration, airline);
        }};
    const web::RouteTable routes = connectorRoutes(**web, OnlineServices{syncClient, updates, simbriefDeps});
    if (!routes.duplicates().empty()) {
      return fail("create web server: route listed twice: " + routes.duplicates().front());
    }
    // The hands-free plan attach, called by the recorder when the pilot prepares for departure.
    departurePrep = std::make_shared<simbrief::DeparturePrep>(simbriefDeps);
    status->SetDeparturePrepHook([prep = std::weak_ptr(departurePrep)](const std::string& icao) {
      if (auto attach = prep.lock()) (*attach)(icao);
    });
    auto server = std::make_shared<httplib::Server>();
    web::Mount(*server, routes.Handler());
    pages = *web;
    webTask = std::make_unique<WebTask>(server, app.webPort);
    startPeriodicSync(app.ctx, syncClient);

    logSimDiagnostics();
    log::info("starting simulator detection loop");
    simulatorLoop(app, opts);
  } catch (const std::exception& e) {
    log::error("initAndRun panicked — connector loop stopped", {{"panic", std::string(e.what())}});
    keepSavingUntilShutdown(app, opts.dataDir);
  } catch (...) {
    log::error("initAndRun panicked — connector loop stopped", {{"panic", "unknown fault"}});
    keepSavingUntilShutdown(app, opts.dataDir);
  }
  return {};
}

}  // namespace vorna::connect
