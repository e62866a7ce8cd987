#include "web_task.h"

#include <fmt/format.h>

#include <optional>
#include <thread>

#include "core/log.h"
#include "platform/loopback.h"
#include "web/gate.h"

namespace vorna::connect {

Result<void> checkBindable(int port) { return platform::checkLoopbackBindable(port); }

namespace {

// The server listens on a private loopback port; the public one is the header gate's.
std::optional<int> startServer(httplib::Server& server) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::nullopt;
  std::thread([&server] { server.listen_after_bind(); }).detach();
  return port;
}

}  // namespace

void serveWeb(httplib::Server& server, int firstPort) {
  const std::optional<int> serverPort = startServer(server);
  for (int port = firstPort; port <= firstPort + 9 && serverPort; ++port) {
    log::info("starting local web UI", {{"url", fmt::format("http://127.0.0.1:{}", port)}});
    auto gate = [&]() -> Result<std::unique_ptr<web::HeaderGate>> {
      if (auto bound = checkBindable(port); !bound) return fail(bound.error());
      return web::HeaderGate::Listen("127.0.0.1", port, *serverPort);
    }();
    if (!gate) {
      log::warning("web server port unavailable", {{"error", gate.error()}, {"port", port}});
      continue;
    }
    (*gate)->Run();  // until the process ends
    return;
  }
  log::error("web server failed — all ports unavailable");
}

}  // namespace vorna::connect
