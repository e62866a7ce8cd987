#pragma once
// System tray icon with a run loop. Where no tray can be shown (no display, no tray host, or a
// build without tray support) `runTray` returns an error at once and the caller runs headless.

#include <functional>
#include <string>

#include "core/error.h"

namespace vorna::platform {

struct TrayCallbacks {
  std::function<void()> onReady;  // the tray is up; start the connector
  std::function<void()> onExit;   // the loop is ending
};

// Blocks until `quitTray` is called (or the user exits through the menu).
Result<void> runTray(const TrayCallbacks& callbacks);

// Asks the tray loop to end; safe to call many times and from any thread.
void quitTray();

}  // namespace vorna::platform
