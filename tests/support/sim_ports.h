#pragma once
// Simulator addresses for a connector under test. Automatic detection and the other-simulator
// probe try MSFS on 5111 and X-Plane on 49000/8086; a developer may have either running, so every
// test moves all three to loopback ports of its own (closed unless the test starts an emulator
// there).

#include <map>
#include <optional>
#include <string>

#include "support/process.h"

namespace vorna::testing {

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Adds the three port variables to `env`, each a free loopback port unless `env` sets it already.
inline EnvChanges withOwnSimulatorPorts(EnvChanges env = {}) {
  for (const char* name : {"VORNA_SIMCONNECT_PORT", "VORNA_XPLANE_UDP_PORT", "VORNA_XPLANE_WEB_PORT"}) {
    if (!env.contains(name)) env[name] = std::to_string(freePort());
  }
  return env;
}

}  // namespace vorna::testing
