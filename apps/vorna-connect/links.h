#pragma once
// How the connector makes simulator links. Each simulator's module plugs its adapter in here, so
// the loop knows only the Adapter contract.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "sim/adapter.h"

namespace vorna::connect {

struct SimulatorLinks {
  // An unconnected MSFS adapter for a "host:port" SimConnect address.
  std::function<std::unique_ptr<sim::Adapter>(const std::string& address)> newSimConnect;
  // An unconnected X-Plane adapter for a host and base RREF frequency.
  std::function<std::unique_ptr<sim::Adapter>(const std::string& host, int frequency)> newXPlane;
  // True when X-Plane's Web API answers at host:port within the timeout.
  std::function<bool(const std::string& host, int port, std::chrono::seconds timeout)> xplaneAvailable;
  // True when something accepts a TCP connection on host:port (MSFS's presence, without a handshake).
  std::function<bool(const std::string& host, int port)> portOpen;
};

// The links this build has.
SimulatorLinks defaultLinks();

}  // namespace vorna::connect
