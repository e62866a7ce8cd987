/*
 * Turns a fixed address, a requested switch target or a probe of the local machine into one
 * connected adapter, or an error. Each route ends in connectSimConnect or connectXPlane, which
 * create the adapter through the SimulatorLinks factories, connect it and hand ownership to the
 * caller. Nothing is kept between calls, so the caller decides when to try again.
 */
#include "detect.h"

#include <fmt/format.h>

#include <asio.hpp>
#include <chrono>
#include <cstdlib>

#include "core/log.h"

namespace vorna::connect {
namespace {

Error missingLink(const char* what) {
  return Error(fmt::format("{} support is not part of this build", what), ErrorKind::Unavailable);
}

Result<std::unique_ptr<sim::Adapter>> connectSimConnect(const Context& ctx, const SimulatorLinks& links,
                                                        const std::string& address) {
  // Calling an empty std::function throws, so a link that was never plugged in is reported as an
  // Unavailable error instead.
  if (!links.newSimConnect) return fail(missingLink("SimConnect"));
  auto adapter = links.newSimConnect(address);
  if (auto r = adapter->Connect(ctx); !r) {
    (void)adapter->Close();
    return fail(r.error());
  }
  return adapter;
}

Result<std::unique_ptr<sim::Adapter>> connectXPlane(const Context& ctx, const SimulatorLinks& links,
                                                    const std::string& host) {
  if (!links.newXPlane) return fail(missingLink("X-Plane"));
  auto adapter = links.newXPlane(host, kXPlaneFrequency);
  if (auto r = adapter->Connect(ctx); !r) {
    (void)adapter->Close();
    return fail(r.error());
  }
  return adapter;
}

}  // namespace

int simconnectPort() {
  const char* raw = std::getenv("VORNA_SIMCONNECT_PORT");
  if (!raw || !*raw) return kSimConnectPort;
  char* end = nullptr;
  long port = std::strtol(raw, &end, 10);
  // Trailing text, zero and numbers above 65535 fall back to 5111: "5200" gives 5200, but "5200x"
  // and "70000" give 5111.
  if (*end != '\0' || port < 1 || port > 65535) return kSimConnectPort;
  return static_cast<int>(port);
}

// The host must come without brackets: "::1" with 5111 becomes "[::1]:5111".
std::string joinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

bool probePort(const std::string& host, int port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::steady_timer timer(io);
  bool connected = false;
  bool finished = false;
  asio::ip::tcp::resolver resolver(io);
  std::error_code ec;
  auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (ec) return false;
  // Handlers run only inside io.run(), so the timer below is armed before this one can cancel it.
  asio::async_connect(socket, endpoints, [&](const std::error_code& e, const asio::ip::tcp::endpoint&) {
    finished = true;
    connected = !e;
    timer.cancel();
  });
  timer.expires_after(std::chrono::seconds(2));
  timer.async_wait([&](const std::error_code& e) {
    // The timer may already have expired when the connect handler cancels it; checking finished
    // then keeps a connected socket open. Otherwise closing the socket aborts the connect, which
    // lets io.run() return.
    if (!e && !finished) socket.close();
  });
  io.run();
  if (connected) socket.close(ec);
  return connected;
}

Result<std::unique_ptr<sim::Adapter>> detectOrConnect(const Context& ctx, const SimulatorLinks& links,
                                                      const std::string& simconnectAddr,
                                                      const std::string& xplaneHost) {
  // A fixed address is binding: its failure is returned without trying detection, and the
  // SimConnect address wins when both are set.
  if (!simconnectAddr.empty()) {
    auto a = connectSimConnect(ctx, links, simconnectAddr);
    if (!a) return fail(wrap("SimConnect", a.error()));
    return a;
  }
  if (!xplaneHost.empty()) {
    auto a = connectXPlane(ctx, links, xplaneHost);
    if (!a) return fail(wrap("X-Plane", a.error()));
    return a;
  }

  bool msfsOpen = probePort("127.0.0.1", simconnectPort());
  if (msfsOpen) {
    log::info("SimConnect port 5111 open, attempting connection...");
    for (int attempt = 1; attempt <= 3; ++attempt) {
      auto a = connectSimConnect(ctx, links, joinHostPort("127.0.0.1", simconnectPort()));
      if (a) return a;
      log::warning("SimConnect handshake failed, retrying...", {{"error", a.error()}, {"attempt", attempt}});
      // The pause follows the third failure too, so X-Plane is probed only after at least 9
      // seconds of waiting. Cancellation ends detection here.
      if (!ctx.SleepFor(std::chrono::seconds(3))) return fail("cancelled", ErrorKind::Cancelled);
    }
  }

  bool xplaneUp = links.xplaneAvailable && links.xplaneAvailable("127.0.0.1", kXPlaneWebPort, std::chrono::seconds(5));
  if (xplaneUp) {
    log::info("X-Plane 12 detected via Web API");
    auto a = connectXPlane(ctx, links, "127.0.0.1");
    if (a) return a;
  }
  return fail(fmt::format("no simulator detected (msfs_5111={}, xplane_8086={} — check that MSFS or X-Plane is "
                          "running, and for MSFS that SimConnect.xml is present)",
                          msfsOpen ? "open" : "closed", xplaneUp ? "open" : "closed"),
              ErrorKind::NotFound);
}

// Makes a single attempt on this machine, with no port probe or retries; simulatorLoop falls back
// to detectOrConnect when it fails.
Result<std::unique_ptr<sim::Adapter>> connectTarget(const Context& ctx, const SimulatorLinks& links,
                                                    const std::string& target) {
  if (target == sim::kXPlaneName) return connectXPlane(ctx, links, "127.0.0.1");
  if (target == sim::kMSFSName) return connectSimConnect(ctx, links, joinHostPort("127.0.0.1", simconnectPort()));
  return fail(fmt::format("unknown switch target {}", log::goQuote(target)), ErrorKind::Invalid);
}

}  // namespace vorna::connect
