#include "links.h"

namespace vorna::connect {

SimulatorLinks defaultLinks() {
  SimulatorLinks links;
  return links;
}

}  // namespace vorna::connect
