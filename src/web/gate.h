#pragma once
// The web interface's front door. The HTTP server gives every open connection a worker of its
// own for as long as it stays open, so a few hundred clients that send their request head a byte
// at a time would hold every worker and leave the pages unanswered. The gate accepts the public
// port's connections on one thread, waits for each request head with an overall deadline, and
// only then passes the connection on to the server on a private loopback port, relaying bytes
// both ways. A connection whose head does not arrive in time, or grows past the limit, is closed.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "core/error.h"

namespace vorna::web {

struct GateOptions {
  std::chrono::milliseconds headDeadline{10'000};
  std::size_t maxHeadBytes = 64 * 1024;
  // Connections open through the gate at once; beyond this new ones are closed at once, until
  // deadlines free their places.
  std::size_t maxConnections = 1024;
};

class HeaderGate {
 public:
  // Listens on host:port (address reuse as servers do, so a restart keeps its port).
  static Result<std::unique_ptr<HeaderGate>> Listen(const std::string& host, int port, int serverPort,
                                                    GateOptions options = {});
  ~HeaderGate();
  HeaderGate(const HeaderGate&) = delete;
  HeaderGate& operator=(const HeaderGate&) = delete;

  int Port() const;
  // Serves until Stop; any thread may call Stop.
  void Run();
  void Stop();

  struct Impl;

 private:
  explicit HeaderGate(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorna::web
