#pragma once
// System tray icon with a tooltip, a menu and a run loop. Where no tray can be shown (no display,
// no tray host, or a build without tray support) `runTray` returns an error at once and the caller
// runs headless. On Windows a missing notification area is no such error: the tray's hidden
// window is what hears the session end, so it runs without the icon until Explorer's taskbar
// starts.

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vorna::platform {

struct TrayCallbacks {
  std::function<void()> onReady;  // the tray is up; build the menu and start the connector
  std::function<void()> onExit;   // the loop is ending
  // The desktop session is ending (Windows logoff or shutdown): the process is ended as soon as
  // this returns, so it finishes whatever must not be lost before returning. Runs on the tray's
  // thread; the loop ends afterwards as after quitTray.
  std::function<void()> onSessionEnd;
};

// Blocks until `quitTray` is called. Runs on the main thread.
Result<void> runTray(const TrayCallbacks& callbacks);

// Asks the tray loop to end; safe to call many times and from any thread.
void quitTray();

// The operations below may be called from any thread once `onReady` has run.

// The icon, as the bytes of a multi-size Windows icon (.ico) and of a PNG for desktops that want
// one; each platform uses the form it can show.
void setTrayIcon(std::string_view ico, std::string_view png);
void setTrayTooltip(const std::string& text);
// Appends a menu item; `onClick` runs on the tray's own thread, so it must not block.
void addTrayMenuItem(const std::string& title, const std::string& hint, std::function<void()> onClick);

}  // namespace vorna::platform
