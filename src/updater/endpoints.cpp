#include "updater/endpoints.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/task_group.h"
#include "web/respond.h"

namespace vorna::updater {

namespace {

bool requirePOST(const httplib::Request& req, httplib::Response& res) {
  if (req.method == "POST") return true;
  web::writeError(res, 405, "POST required");
  return false;
}

web::HandlerFunc updateStatus(std::shared_ptr<Updater> updater) {
  return [updater](const httplib::Request&, httplib::Response& res) {
    if (!updater) return web::writeJSON(res, {{"available", false}});
    web::writeJSON(res, statusToJSON(updater->GetStatus()));
  };
}

// The wait before the exit is owned by the routes: whoever drops them (the server at exit) ends it.
using Tasks = std::shared_ptr<TaskGroup>;

web::HandlerFunc updateCheck(std::shared_ptr<Updater> updater) {
  return [updater](const httplib::Request& req, httplib::Response& res) {
    if (!requirePOST(req, res)) return;
    if (updater) updater->CheckInBackground();
    web::writeOK(res);
  };
}

web::HandlerFunc updateInstall(std::shared_ptr<Updater> updater, ExitFunc exitProcess, Tasks tasks) {
  return [updater, exitProcess, tasks](const httplib::Request& req, httplib::Response& res) {
    if (!requirePOST(req, res)) return;
    if (!updater) return web::writeError(res, 500, "updater not available");
    auto path = updater->Download();
    if (!path) return web::writeJSON(res, {{"error", path.error().message}});
    if (auto started = updater->Install(); !started) {
      return web::writeJSON(res, {{"error", started.error().message}, {"path", *path}});
    }
    res.set_content(R"({"ok":true,"installing":true})", "application/json");
    // The answer goes out first; the installer then replaces the running program. Routes dropped
    // meanwhile mean the program is already on its way out.
    tasks->Spawn([exitProcess](const Context& stop) {
      if (stop.SleepFor(std::chrono::seconds(2))) exitProcess();
    });
  };
}

}  // namespace

void ExitForInstaller() {
  // std::_Exit runs no destructors or exit handlers and need not flush open streams, so they are
  // flushed here first.
  std::fflush(nullptr);
  std::_Exit(0);
}

void addRoutes(web::Routes& routes, std::shared_ptr<Updater> updater, ExitFunc exitProcess) {
  auto tasks = std::make_shared<TaskGroup>();
  routes.Add("/api/update/status", web::Methods::Any, updateStatus(updater));
  routes.Add("/api/update/check", web::Methods::Post, updateCheck(updater));
  routes.Add("/api/update/install", web::Methods::Post, updateInstall(updater, std::move(exitProcess), tasks));
}

}  // namespace vorna::updater
