#include "app.h"

#include <httplib.h>

#include <chrono>
#include <exception>
#include <thread>
#include <typeinfo>

#include "core/log.h"
#include "detect.h"
#include "diagnostics.h"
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

// Takes frames until the adapter closes the queue or the connection's context ends.
void consumeFrames(const Context& run, sim::FrameQueue& frames) {
  while (auto frame = frames.receive(run)) {
  }
}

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

    consumeFrames(run, **frames);

    forgetConnection(app, adapter, run);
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
  explicit FlightSaverTask(App& app)
      : queue_(app.completed), thread_([db = app.db, queue = app.completed] { store::runFlightSaver(*db, *queue); }) {}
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

}  // namespace

Result<void> initAndRun(App& app, const InitOptions& opts) {
  auto opened = store::SQLite::Open(opts.dbPath);
  if (!opened) return fail(wrap("open logbook database", opened.error()));
  app.db = std::move(*opened);
  auto flights = app.db->Count();
  log::info("logbook opened", {{"path", opts.dbPath}, {"flights", flights ? *flights : 0}});

  FlightSaverTask saver(app);
  try {
    auto server = std::make_shared<httplib::Server>();
    std::thread([server, port = app.webPort] { serveWeb(*server, port); }).detach();

    logSimDiagnostics();
    log::info("starting simulator detection loop");
    simulatorLoop(app, opts);
  } catch (const std::exception& e) {
    log::error("initAndRun panicked — connector loop stopped", {{"panic", std::string(e.what())}});
  } catch (...) {
    log::error("initAndRun panicked — connector loop stopped", {{"panic", "unknown fault"}});
  }
  return {};
}

}  // namespace vorna::connect
