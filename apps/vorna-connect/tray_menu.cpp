// The connector's tray: icon, tooltip following the connection, and the Open / Exit menu.

#include <fmt/format.h>

#include <stop_token>
#include <thread>

#include "app.h"
#include "core/log.h"
#include "platform/desktop.h"
#include "platform/tray.h"
#include "web/embedded.h"
#include "web/i18n.h"

namespace vorna::connect {

namespace {

// Failures are not reported: the user can always type the address.
void openWebInterface(int port) { (void)platform::openBrowser(fmt::format("http://localhost:{}", port)); }

}  // namespace

std::jthread App::SetupTray() {
  auto texts = std::make_shared<web::Localizer>(web::newLocalizer(lang));
  platform::setTrayIcon(web::embeddedFile("static/favicon.ico").value_or(""),
                        web::embeddedFile("static/logo-icon.png").value_or(""));
  platform::setTrayTooltip(texts->T("tray.disconnected"));
  // The configured port, even when the web server had to take a later one.
  const int port = webPort;
  platform::addTrayMenuItem(texts->T("tray.open"), texts->T("tray.openDesc"), [port] { openWebInterface(port); });
  platform::addTrayMenuItem(texts->T("tray.exit"), texts->T("tray.exitDesc"), [] { platform::quitTray(); });
  if (!noBrowser) openWebInterface(port);

  return std::jthread([this, texts](std::stop_token stop) {
    const Context watch = ctx.Child();
    const std::stop_callback dropped(stop, [watch] { watch.Cancel(); });
    do {
      platform::setTrayTooltip(texts->T(GetSimName().empty() ? "tray.disconnected" : "tray.connected"));
    } while (watch.SleepFor(std::chrono::seconds(2)));
  });
}

}  // namespace vorna::connect
