#include "web_task.h"

#include <fmt/format.h>

#include "core/log.h"
#include "platform/loopback.h"

namespace vorna::connect {

Result<void> checkBindable(int port) { return platform::checkLoopbackBindable(port); }

void serveWeb(httplib::Server& server, int firstPort) {
  for (int port = firstPort; port <= firstPort + 9; ++port) {
    log::info("starting local web UI", {{"url", fmt::format("http://127.0.0.1:{}", port)}});
    Result<void> bound = checkBindable(port);
    if (bound && !server.bind_to_port("127.0.0.1", port)) {
      bound = fail(fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", port));
    }
    if (!bound) {
      log::warning("web server port unavailable", {{"error", bound.error()}, {"port", port}});
      continue;
    }
    if (server.listen_after_bind()) return;  // stopped on purpose
    log::warning("web server port unavailable",
                 {{"error", fmt::format("serve http://127.0.0.1:{}: server stopped", port)}, {"port", port}});
  }
  log::error("web server failed — all ports unavailable");
}

}  // namespace vorna::connect
