#pragma once
// Finding and connecting a simulator.

#include <memory>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "links.h"
#include "sim/adapter.h"

namespace vorna::connect {

inline constexpr int kSimConnectPort = 5111;
// The local SimConnect port: 5111, or VORNA_SIMCONNECT_PORT when set to a port number (tests run
// SimConnect emulators on ports of their own).
int simconnectPort();
inline constexpr int kXPlaneWebPort = 8086;
inline constexpr int kXPlaneFrequency = 1;

// True when a TCP connection to host:port succeeds within 2 seconds.
bool probePort(const std::string& host, int port);

// "host:port", with an IPv6 host in brackets.
std::string joinHostPort(const std::string& host, int port);

// A fixed SimConnect address, else a fixed X-Plane host, else automatic detection (MSFS first).
Result<std::unique_ptr<sim::Adapter>> detectOrConnect(const Context& ctx, const SimulatorLinks& links,
                                                      const std::string& simconnectAddr, const std::string& xplaneHost);

// Connects the simulator the user asked to switch to ("XP12" or "MSFS2024").
Result<std::unique_ptr<sim::Adapter>> connectTarget(const Context& ctx, const SimulatorLinks& links,
                                                    const std::string& target);

}  // namespace vorna::connect
