#include "platform/tray.h"

namespace vorna::platform {

// This build has no tray toolkit: say so, and the connector runs headless.
Result<void> runTray(const TrayCallbacks&) {
  return fail("no system tray support in this build", ErrorKind::Unavailable);
}

void quitTray() {}

}  // namespace vorna::platform
