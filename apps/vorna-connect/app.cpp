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
#include "platform/heap.h"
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

void App::SetSimName(const std::string& name) {
  std::lock_guard lock(mu);
  simName = name;
}

std::string App::GetSimName() const {
  std::lock_guard lock(mu);
  return simName;
}

void App::SetCurrentAdapter(std::shared_ptr<sim::Adapter> a) {
  std::lock_guard lock(mu);
  currentAdapter = std::move(a);
}

bool App::IsDataStale() const {
  std::lock_guard lock(mu);
  return currentAdapter && currentAdapter->IsDataStale();
}

void App::SetSimConnectAdapter(std::shared_ptr<sim::Adapter> a) {
  std::lock_guard lock(mu);
  currentSCAdapter = std::move(a);
}

std::shared_ptr<sim::Adapter> App::GetMSFSAdapter() const {
  std::lock_guard lock(mu);
  return currentSCAdapter;
}

void App::SetRunCancel(const Context& run) {
  std::lock_guard lock(mu);
  runContext = run;
}

void App::ClearRunCancel() {
  std::lock_guard lock(mu);
  runContext.reset();
}

void App::ClearOtherSimState() {
  std::lock_guard lock(mu);
  otherSimAvailable = false;
  otherSimName.clear();
  otherSimDismissed = false;
}

namespace {

void forgetConnection(App& app, const std::shared_ptr<sim::Adapter>& adapter, const Context& run) {
  run.Cancel();
  app.ClearRunCancel();
  (void)adapter->Close();
  app.SetCurrentAdapter(nullptr);
  app.SetSimConnectAdapter(nullptr);
}

void simulatorLoop(App& app, const InitOptions& opts, telemetry::Recorder& recorder) {
  while (!app.ctx.Done()) {
    app.ClearOtherSimState();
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
      if (app.ctx.Done()) break;
      log::warning("simulator not found, retrying in 10s...", {{"error", connected.error()}});
      app.SetSimName("");
      if (!app.ctx.SleepFor(std::chrono::seconds(10))) break;
      continue;
    }

    std::shared_ptr<sim::Adapter> adapter = std::move(*connected);
    std::string name = adapter->Name();
    app.SetSimName(name);
    app.SetCurrentAdapter(adapter);
    recorder.SetSimName(name);
    log::info("connected", {{"simulator", name}});
    if (name == sim::kMSFSName) app.SetSimConnectAdapter(adapter);

    Context run = app.ctx.Child();
    app.SetRunCancel(run);
    auto frames = adapter->Subscribe(run);
    if (!frames) {
      log::warning("subscribe failed, retrying in 10s...", {{"error", frames.error()}});
      forgetConnection(app, adapter, run);
      app.SetSimName("");
      if (!app.ctx.SleepFor(std::chrono::seconds(10))) break;
      continue;
    }

    // Watches for the other simulator while this connection lasts; joined once the run has ended.
    std::jthread otherSimProbe([&app, run, name] { app.ProbeOtherSim(run, name); });
    // Destroyed before the thread: a fault leaving this scope ends the run, so the join is short.
    struct EndRun {
      const Context& run;
      ~EndRun() { run.Cancel(); }
    } endRun{run};
    recorder.Run(run, **frames);

    forgetConnection(app, adapter, run);
    otherSimProbe.join();
    // A flight never spans two connections.
    recorder.Reset();
    if (app.ctx.Done()) break;
    log::info("simulator disconnected, reconnecting in 5s...");
    app.SetSimName("");
    // Deliberately not interruptible: a simulator that just went away gets its pause.
    std::this_thread::sleep_for(std::chrono::seconds(5));
  }
}

// The airport list in the data directory, fetched first when it is missing or has grown old.
// Without one the recorder names no airports.
std::shared_ptr<const aviation::airport::DB> loadAirports(const std::string& dataDir, const std::string& url) {
  aviation::airport::FetchOptions fetch;
  fetch.url = url;
  auto loaded = aviation::airport::loadOrFetch(files::pathFromUtf8(dataDir), fetch);
  if (loaded) return std::make_shared<const aviation::airport::DB>(std::move(*loaded));
  log::warning("failed to load airport database", {{"error", loaded.error()}});
  return std::make_shared<const aviation::airport::DB>();
}

// A flight that was in progress when the connector last stopped carries on. One that had already
// ended (its pending file or its logbook row exists) is not resumed a second time; one whose
// checkpoint is too old to resume but that had flown is closed as it stood and stored.
void restoreFlight(telemetry::Recorder& recorder, store::SQLite& db, const Context& shutdown,
                   const std::string& dataDir) {
  recorder.KeepFlightOnShutdown(shutdown);
  auto checkpoint = telemetry::loadCheckpoint(dataDir);
  if (!checkpoint) return;
  const std::string& id = checkpoint->FlightID;
  if (logbook::hasPendingFlight(dataDir, id) || store::logbookHas(db, id)) {
    log::info("flight checkpoint belongs to a finished flight, removing", {{"flight_id", id}});
    telemetry::DeleteCheckpoint(dataDir);
    return;
  }
  if (telemetry::isStale(*checkpoint, std::chrono::system_clock::now())) {
    recorder.CloseStaleFlight(*checkpoint);
  } else {
    recorder.RestoreFromCheckpoint(*checkpoint);
  }
}

// A synchronisation 2 s after each saved flight, while signed in.
std::function<void(const logbook::Entry&)> postFlightSync(std::shared_ptr<sync::Client> client) {
  return [client](const logbook::Entry&) {
    if (client->IsAuthenticated()) client->SyncInBackground(std::chrono::seconds(2), "post-flight sync failed");
  };
}

constexpr auto kPeriodicSyncInterval = std::chrono::seconds(300);

// Runs `step`; a fault (an exception) escaping it is logged, and the answer is false.
template <typename Step>
bool survives(Step&& step) {
  constexpr const char* kFault = "initAndRun panicked — connector loop stopped";
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    log::error(kFault, {{"panic", std::string(e.what())}});
  } catch (...) {
    log::error(kFault, {{"panic", "unknown fault"}});
  }
  return false;
}

}  // namespace

// Runs the flight saver for as long as the connector runs. On the way out the queue is closed and
// the saver finishes storing whatever is still queued, so a flight that ended just before shutdown
// is not lost.
class FlightSaverTask {
 public:
  FlightSaverTask(std::shared_ptr<store::SQLite> db, App& app, const std::string& dataDir,
                  std::function<void(const logbook::Entry&)> onSaved)
      : queue_(app.completed),
        thread_([db = std::move(db), queue = app.completed,
                 opts = store::FlightSaverOptions{dataDir, app.ctx, app.saveStatus, std::chrono::seconds(1),
                                                  std::chrono::seconds(60), std::move(onSaved)}] {
          store::runFlightSaver(*db, *queue, opts);
        }) {}
  ~FlightSaverTask() {
    queue_->Close();
    thread_.join();
  }
  FlightSaverTask(const FlightSaverTask&) = delete;
  FlightSaverTask& operator=(const FlightSaverTask&) = delete;

 private:
  std::shared_ptr<Channel<logbook::Entry>> queue_;
  std::jthread thread_;
};

Connector::Connector(App& app, const InitOptions& opts) : app_(app), opts_(opts), background_(app.ctx) {}

Result<std::unique_ptr<Connector>> Connector::Start(App& app, const InitOptions& opts) {
  std::unique_ptr<Connector> c(new Connector(app, opts));
  if (auto opened = c->openAirportsAndLogbook(); !opened) return fail(opened.error());
  Result<void> served;
  if (!survives([&] { served = c->serve(); })) {
    c->faulted_ = true;
  } else if (!served) {
    return fail(served.error());
  }
  return c;
}

Result<void> Connector::openAirportsAndLogbook() {
  const http::ServiceAddresses services = http::serviceAddressesFromEnvironment();
  // Tens of milliseconds for the world's airports: read beside the logbook's opening, the kept sums
  // and the sync state, so that the first page is not held up by them. (With no thread to be had,
  // the load waits for the recorder's start and runs there.)
  airportsLoading_ = std::async(
      std::launch::async | std::launch::deferred,
      [dataDir = opts_.dataDir, url = services.airportsURL] { return loadAirports(dataDir, url); });
  auto opened = store::SQLite::Open(files::pathFromUtf8(opts_.dbPath));
  if (!opened) return fail(wrap("open logbook database", opened.error()));
  db_ = std::move(*opened);
  auto flights = db_->Count();
  log::info("logbook opened", {{"path", opts_.dbPath}, {"flights", flights ? *flights : 0}});
  return {};
}

Result<void> Connector::serve() {
  const http::ServiceAddresses services = http::serviceAddressesFromEnvironment();
  sync_ = std::make_shared<sync::Client>(sync::ClientConfig{files::pathFromUtf8(opts_.dataDir), services.cloudBaseURL,
                                                            sync::storeLogbook(db_), nullptr, nullptr});
  (void)sync_->LoadState();
  // The preferences hold signed in or out; the recorder starts with the stored choices.
  auto preferences = web::PreferencesFile::Open(files::pathFromUtf8(opts_.dataDir), sync::preferencesAccess(sync_));
  const web::Preferences stored = preferences->StoredPreferences().value_or(web::Preferences{});

  app_.airports = airportsLoading_.get();
  recorder_ = std::make_shared<telemetry::Recorder>(app_.airports, opts_.dataDir, app_.completed);
  recorder_->SetConnectorVersion(kVersion);
  recorder_->SetNavdata(startNavdata(app_, opts_.dataDir, stored.xplanePath));
  const bool autoRecord = stored.autoRecord != "false";
  recorder_->SetAutoRecord(autoRecord);
  if (!autoRecord) log::info("auto-record is off (settings)");
  restoreFlight(*recorder_, *db_, app_.ctx, opts_.dataDir);

  saver_ = std::make_unique<FlightSaverTask>(db_, app_, opts_.dataDir, postFlightSync(sync_));
  status_ = std::make_shared<RecorderStatus>(recorder_, app_);

  updater::Config updaterConfig;
  updaterConfig.currentVersion = kVersion;
  updaterConfig.cloudBaseURL = services.cloudBaseURL;
  updaterConfig.expectedPublisher = updater::kInstallerPublisher;
  updates_ = std::make_shared<updater::Updater>(std::move(updaterConfig));
  updates_->StartPeriodicCheck(app_.ctx);

  web::ServerConfig webConfig{opts_.simconnectAddr.empty() ? "127.0.0.1:5111 (auto)" : opts_.simconnectAddr,
                              app_.webPort, files::utf8FromPath(db_->Path())};
  webConfig.PhotoServiceURL = services.photosBaseURL;
  webConfig.pickFolder = platform::pickFolder;
  webConfig.findAptDatInRoot = [](const std::string& root) { return navdata::FindAptDatInRoot(root); };
  webConfig.discoverXPlaneAptDat = navdata::DiscoverXPlaneAptDat;
  auto web = web::newServer(std::make_shared<web::StoreFlights<store::SQLite>>(db_), status_, kVersion, updates_,
                            preferences, app_.lang, webConfig, app_.airports);
  if (!web) return fail(wrap("create web server", web.error()));
  simbrief::ClientConfig simbriefConfig;
  simbriefConfig.baseURL = services.simbriefBaseURL;
  simbrief::EndpointDeps simbriefDeps{
      std::make_shared<simbrief::Client>(std::move(simbriefConfig)), status_, sync_,
      [web = std::weak_ptr(*web)](const std::string& registration, const std::string& airline) {
        if (auto pages = web.lock()) pages->TriggerPhotoFetch(registration, airline);
      }};
  OnlineServices online{sync_, updates_, simbriefDeps};
  // The installer replaces the program once it has gone; going the ordinary way keeps a flight in
  // progress in its checkpoint and stores the queued ones, as every other way out does.
  online.exitForInstaller = [ctx = app_.ctx] {
    log::info("exiting for the installer");
    ctx.Cancel();
  };
  const web::RouteTable routes = connectorRoutes(**web, online);
  if (!routes.Duplicates().empty()) {
    return fail("create web server: route listed twice: " + routes.Duplicates().front());
  }
  // The hands-free plan attach, called by the recorder when the pilot prepares for departure.
  departurePrep_ = std::make_shared<simbrief::DeparturePrep>(simbriefDeps);
  status_->SetDeparturePrepHook([prep = std::weak_ptr(departurePrep_)](const std::string& icao) {
    if (auto attach = prep.lock()) (*attach)(icao);
  });
  auto server = std::make_shared<httplib::Server>();
  // A burst of pages served, the memory it freed goes back to the system.
  web::mount(*server, routes.Handler(), platform::returnFreeMemory);
  pages_ = *web;
  web_ = std::make_unique<WebTask>(server, app_.webPort);

  // Every 300 s (the first run 300 s after start) while signed in, until the root context ends.
  background_.Spawn([client = sync_](const Context& stop) {
    while (stop.SleepFor(kPeriodicSyncInterval)) {
      if (client->IsAuthenticated()) client->SyncInBackground(std::chrono::milliseconds(0), "periodic sync failed");
    }
  });
  return {};
}

void Connector::Run() {
  if (!faulted_ && survives([&] {
        logSimDiagnostics();
        log::info("starting simulator detection loop");
        simulatorLoop(app_, opts_, *recorder_);
      })) {
    return;
  }
  keepSavingUntilShutdown();
}

// After a fault has stopped simulator following, the web page can still end the flight in
// progress, so the saver is kept until the connector stops; the flight itself stays in its
// checkpoint for the next start.
void Connector::keepSavingUntilShutdown() {
  app_.ctx.Wait();
  if (!recorder_) return;
  if (auto saved = recorder_->SaveCheckpoint(opts_.dataDir); !saved) {
    log::warning("failed to save flight checkpoint", {{"error", saved.error()}});
  }
}

Connector::~Connector() {
  // Nothing new comes in first: no request, no timer. Then what is queued reaches the logbook,
  // before anything that may still be waiting on the network is taken down with its owner.
  if (web_) web_->Stop();
  background_.Stop();
  saver_.reset();
}

Result<void> initAndRun(App& app, const InitOptions& opts) {
  auto connector = Connector::Start(app, opts);
  if (!connector) return fail(connector.error());
  (*connector)->Run();
  return {};
}

}  // namespace vorna::connect
