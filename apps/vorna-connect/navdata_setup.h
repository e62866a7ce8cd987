#pragma once
// The navdata resolver of the connector: the MSFS facility source over the connected SimConnect
// adapter first, then X-Plane's airport file with its cache in the data directory.

#include <memory>
#include <string>

#include "navdata/resolver.h"

namespace vorna::connect {

struct App;

// `xplanePath` is the user's configured X-Plane folder or airport file (may be empty).
std::shared_ptr<navdata::Resolver> startNavdata(App& app, const std::string& dataDir, const std::string& xplanePath);

}  // namespace vorna::connect
