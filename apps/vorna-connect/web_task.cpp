#include "web_task.h"

#include <fmt/format.h>

#include <chrono>

#include "core/log.h"
#include "platform/loopback.h"

namespace vorna::connect {

Result<void> checkBindable(int port) { return platform::checkLoopbackBindable(port); }

WebTask::WebTask(std::shared_ptr<httplib::Server> server, int firstPort) : server_(std::move(server)) {
  // The server listens on a private loopback port; the public one is the header gate's.
  const int serverPort = server_->bind_to_any_port("127.0.0.1");
  if (serverPort <= 0) {
    log::error("web server failed — all ports unavailable");
    return;
  }
  serverDone_ = false;
  serverThread_ = std::jthread([this] {
    server_->listen_after_bind();
    serverDone_ = true;
  });
  gateThread_ = std::jthread([this, firstPort, serverPort] { serve(firstPort, serverPort); });
}

WebTask::~WebTask() { Stop(); }

void WebTask::serve(int firstPort, int serverPort) {
  for (int port = firstPort; port <= firstPort + 9; ++port) {
    log::info("starting local web UI", {{"url", fmt::format("http://127.0.0.1:{}", port)}});
    auto gate = [&]() -> Result<std::unique_ptr<web::HeaderGate>> {
      if (auto bound = checkBindable(port); !bound) return fail(bound.error());
      return web::HeaderGate::Listen("127.0.0.1", port, serverPort);
    }();
    if (!gate) {
      log::warning("web server port unavailable", {{"error", gate.error()}, {"port", port}});
      continue;
    }
    web::HeaderGate* running = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      gate_ = std::move(*gate);
      running = gate_.get();
    }
    running->Run();  // until Stop
    return;
  }
  log::error("web server failed — all ports unavailable");
}

void WebTask::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (gate_) gate_->Stop();  // a gate not yet running returns from Run at once
  }
  if (gateThread_.joinable()) gateThread_.join();
  // The server ignores a stop that comes before it has started listening: ask until it has ended.
  while (!serverDone_) {
    server_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (serverThread_.joinable()) serverThread_.join();
}

}  // namespace vorna::connect
