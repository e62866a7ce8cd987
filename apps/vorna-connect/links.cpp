#include "links.h"

#include "simconnect/adapter.h"

namespace vorna::connect {

SimulatorLinks defaultLinks() {
  SimulatorLinks links;
  links.newSimConnect = [](const std::string& address) -> std::unique_ptr<sim::Adapter> {
    return simconnect::NewAdapter(address);
  };
  return links;
}

}  // namespace vorna::connect
