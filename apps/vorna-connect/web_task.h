#pragma once
// Serves the local web interface on the first free port of webPort .. webPort+9.

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "web/gate.h"

namespace vorna::connect {

// The web interface's two threads: the server on its private loopback port and the header gate on
// the public one, tried port by port. Stopping it (the destructor does) closes both and waits for
// them, so no request is being served while the connector takes its objects down at exit.
class WebTask {
 public:
  WebTask(std::shared_ptr<httplib::Server> server, int firstPort);
  ~WebTask();
  WebTask(const WebTask&) = delete;
  WebTask& operator=(const WebTask&) = delete;

  void Stop();

 private:
  void serve(int firstPort, int serverPort);

  std::shared_ptr<httplib::Server> server_;
  std::mutex mutex_;
  bool stopped_ = false;                   // guarded by mutex_
  std::unique_ptr<web::HeaderGate> gate_;  // guarded by mutex_ until it runs
  std::atomic<bool> serverDone_{true};
  std::jthread serverThread_;
  std::jthread gateThread_;
};

// Binds 127.0.0.1:port the way the server will, to learn why a port cannot be used.
Result<void> checkBindable(int port);

}  // namespace vorna::connect
