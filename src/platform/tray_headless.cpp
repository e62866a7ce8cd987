#include "platform/tray.h"

namespace vorna::platform {

// This build has no tray toolkit: say so, and the connector runs headless.
Result<void> runTray(const TrayCallbacks&) {
  return fail("no system tray support in this build", ErrorKind::Unavailable);
}

void quitTray() {}
void setTrayIcon(std::string_view, std::string_view) {}
void setTrayTooltip(const std::string&) {}
void addTrayMenuItem(const std::string&, const std::string&, std::function<void()>) {}

}  // namespace vorna::platform
