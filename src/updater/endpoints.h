#pragma once
// The web endpoints of the updater: "/api/update/status", "/api/update/check" and
// "/api/update/install", answered with the web interface's response conventions.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "updater/updater.h"
#include "web/server.h"

namespace vorna::updater {

// How the process ends after the installer was started; the default flushes output and exits 0.
using ExitFunc = std::function<void()>;
void ExitForInstaller();

// Adds the three routes to `routes`. `updater` may be null (the endpoints then answer as without
// an updater).
void addRoutes(web::Routes& routes, std::shared_ptr<Updater> updater, ExitFunc exitProcess = ExitForInstaller);

}  // namespace vorna::updater
