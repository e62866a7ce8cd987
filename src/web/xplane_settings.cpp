// The X-Plane folder setting: reading it, checking and storing a new one, and choosing it with the
// native folder picker.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

#include "core/files.h"
#include "core/log.h"
#include "web/respond.h"
#include "web/server.h"

namespace vorna::web {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoAptDat =
    "No apt.dat found at that path. Point to the X-Plane 12 install folder (e.g. E:\\X-Plane 12).";
constexpr int kParentLevels = 5;

// A path without trailing separators, so that its parent is the folder above it.
fs::path withoutTrailingSeparator(fs::path p) {
  while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// The setting to store for a path the user gave, or none when no apt.dat can be found from it.
std::optional<std::string> acceptXPlanePath(const std::string& given, const AptDatFinder& findAptDat) {
  auto found = [&](const fs::path& root) { return findAptDat && !findAptDat(files::utf8FromPath(root)).empty(); };
  fs::path path = withoutTrailingSeparator(files::pathFromUtf8(given));
  if (found(path)) return given;
  // A folder inside the installation (Resources, Custom Scenery, ...) stands for the installation.
  fs::path folder = path;
  for (int level = 0; level < kParentLevels; ++level) {
    fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) break;
    folder = parent;
    if (found(folder)) return files::utf8FromPath(folder);
  }
  std::error_code ec;
  if (fs::exists(path, ec) && !fs::is_directory(path, ec)) return given;  // an apt.dat named directly
  return std::nullopt;
}

}  // namespace

void Server::handleXPlaneSettings(const httplib::Request& req, httplib::Response& res) {
  if (!requireGETorPOST(req, res)) return;
  if (req.method == "GET") {
    auto prefs = preferences();
    nlohmann::ordered_json j;
    j["xplane_path"] = prefs ? prefs->xplanePath : std::string();
    j["auto_discovered"] = config_.discoverXPlaneAptDat ? config_.discoverXPlaneAptDat() : std::string();
    return writeJSON(res, j);
  }
  auto body = decodeBody(req);
  std::optional<std::string> path = body ? textMember(*body, "xplane_path") : std::nullopt;
  if (!path) return writeError(res, 400, "invalid request");
  if (!path->empty()) {
    auto accepted = acceptXPlanePath(*path, config_.findAptDatInRoot);
    if (!accepted) return writeError(res, 400, kNoAptDat);
    *path = *accepted;
  }
  auto prefs = preferences();
  if (!prefs) return writeError(res, 503, "settings cannot be stored: no settings file");
  prefs->xplanePath = *path;
  if (auto saved = sync_->SavePreferences(*prefs); !saved) {
    log::warning("failed to save X-Plane path", {{"error", saved.error()}});
    return writeError(res, 500, saved.error().message);
  }
  writeOK(res);
}

void Server::handleXPlaneBrowse(const httplib::Request& req, httplib::Response& res) {
  if (!requirePOST(req, res)) return;
  std::string start;
  std::error_code ec;
  if (auto prefs = preferences();
      prefs && !prefs->xplanePath.empty() && fs::exists(files::pathFromUtf8(prefs->xplanePath), ec)) {
    const fs::path stored = files::pathFromUtf8(prefs->xplanePath);
    start = fs::is_directory(stored, ec) ? files::utf8FromPath(stored) : files::utf8FromPath(stored.parent_path());
  } else if (auto home = files::homeDir()) {
    start = files::utf8FromPath(*home);
  }
  Result<std::optional<std::string>> chosen =
      config_.pickFolder ? config_.pickFolder("Select X-Plane 12 install folder", start)
                         : Result<std::optional<std::string>>(fail("no folder picker in this build"));
  if (!chosen) {
    log::warning("xplane browse: dialog error", {{"error", chosen.error()}});
    return writeError(res, 500, "Folder picker unavailable on this system. Type the path manually instead.");
  }
  if (!*chosen) {
    res.set_content(R"({"path":""})", "application/json");
    return;
  }
  writeJSON(res, {{"path", **chosen}});
}

}  // namespace vorna::web
