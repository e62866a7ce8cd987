/*
 * Binds the simulator modules' adapters and probes to the SimulatorLinks functions, so detection
 * can create either adapter without including its module. The factories only construct; connecting
 * is left to the caller.
 */
#include "links.h"

#include "detect.h"
#include "simconnect/adapter.h"
#include "xplane/adapter.h"
#include "xplane/ports.h"
#include "xplane/webapi.h"

namespace vorna::connect {

SimulatorLinks defaultLinks() {
  SimulatorLinks links;
  links.newSimConnect = [](const std::string& address) -> std::unique_ptr<sim::Adapter> {
    return simconnect::newAdapter(address);
  };
  links.newXPlane = [](const std::string& host, int frequency) -> std::unique_ptr<sim::Adapter> {
    return std::make_unique<xplane::XPlaneAdapter>(host, frequency);
  };
  // VORNA_XPLANE_WEB_PORT moves the Web API port (tests run several X-Plane stand-ins at once).
  links.xplaneAvailable = [](const std::string& host, int port, std::chrono::seconds timeout) {
    // The cast keeps 16 bits, so the port must lie within 0 to 65535.
    xplane::WebAPIClient probe(host, xplane::webAPIPort(static_cast<std::uint16_t>(port)), timeout);
    return probe.IsAvailable();
  };
  links.portOpen = probePort;
  return links;
}

}  // namespace vorna::connect
