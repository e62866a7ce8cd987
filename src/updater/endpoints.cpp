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

web::HandlerFunc updateStatus(std::shared_ptr<Updater> updater) {
  return [updater](const httplib::Request&, httplib::Response& res) {
    if (!updater) return web::writeJSON(res, {{"available", false}});
    web::writeJSON(res, StatusToJSON(updater->GetStatus()));
  };
}

web::HandlerFunc updateCheck(std::shared_ptr<Updater> updater) {
  return [updater](const httplib::Request& req, httplib::Response& res) {
    if (!requirePOST(req, res)) return;
    if (updater) std::thread([updater] { updater->Check(); }).detach();
    web::writeOK(res);
  };
}

web::HandlerFunc updateInstall(std::shared_ptr<Updater> updater, ExitFunc exitProcess) {
  return [updater, exitProcess](const httplib::Request& req, httplib::Response& res) {
    if (!requirePOST(req, res)) return;
    if (!updater) return web::writeError(res, 500, "updater not available");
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

}  // namespace

void ExitForInstaller() {
  std::fflush(nullptr);
  std::_Exit(0);
}

void AddRoutes(web::Routes& routes, std::shared_ptr<Updater> updater, ExitFunc exitProcess) {
  routes.add("/api/update/status", web::Methods::Any, updateStatus(updater));
  routes.add("/api/update/check", web::Methods::Post, updateCheck(updater));
  routes.add("/api/update/install", web::Methods::Post, updateInstall(updater, exitProcess));
}

}  // namespace vorna::updater
