/*
 * Puts three handlers on the route map, each holding a shared reference that keeps the updater
 * alive. Status reads a snapshot, check runs on its own thread, and install downloads, launches
 * and then ends the process.
 */
#include "updater/endpoints.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "web/respond.h"

namespace vorna::updater {

namespace {

bool requirePOST(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "POST") return true;
  web::writeError(res, 405, "POST required");
  return false;
}

}  // namespace

void ExitForInstaller() {
  // std::_Exit runs no destructors or exit handlers and need not flush open streams, so they are
  // flushed here first.
  std::fflush(nullptr);
  std::_Exit(0);
}

void AddRoutes(std::map<std::string, web::HandlerFunc>& routes, std::shared_ptr<Updater> updater,
               ExitFunc exitProcess) {
  routes["/api/update/status"] = [updater](const httplib::Request&, httplib::Response& res) {
    if (!updater) return web::writeJSON(res, {{"available", false}});
    web::writeJSON(res, StatusToJSON(updater->GetStatus()));
  };

  routes["/api/update/check"] = [updater](const httplib::Request& req, httplib::Response& res) {
    if (!requirePOST(req, res)) return;
    // The answer does not wait for the check; its result shows up later in the status.
    if (updater) std::thread([updater] { updater->Check(); }).detach();
    web::writeOK(res);
  };

  routes["/api/update/install"] = [updater, exitProcess](const httplib::Request& req, httplib::Response& res) {
    if (!requirePOST(req, res)) return;
    if (!updater) return web::writeError(res, 500, "updater not available");
    // Runs inside the request, so the answer waits for the whole download and can carry its error.
    auto path = updater->Download();
    if (!path) return web::writeJSON(res, {{"error", path.error().message}});
    if (auto started = updater->Install(); !started) {
      return web::writeJSON(res, {{"error", started.error().message}, {"path", *path}});
    }
    res.set_content(R"({"ok":true,"installing":true})", "application/json");
    // The answer goes out first; the installer then replaces the running program.
    std::thread([exitProcess] {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      exitProcess();
    }).detach();
  };
}

}  // namespace vorna::updater
