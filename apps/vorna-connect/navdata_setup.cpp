/*
 * Builds the airport-data resolver from two sources. The MSFS source is always included; the
 * X-Plane one joins only if it could be created.
 */
#include "navdata_setup.h"

#include <filesystem>

#include "app.h"
#include "core/files.h"
#include "core/log.h"
#include "navdata/msfs_source.h"
#include "navdata/xplane_source.h"
#include "simconnect/adapter.h"

namespace vorna::connect {

// The MSFS source keeps a reference to `app`, so `app` must outlive the returned resolver.
std::shared_ptr<navdata::Resolver> startNavdata(App& app, const std::string& dataDir, const std::string& xplanePath) {
  // Asked at every look-up, so a reconnection or a switch to X-Plane is seen at once.
  std::shared_ptr<navdata::Source> msfs = navdata::newMSFSSource(
      [&app] { return std::dynamic_pointer_cast<simconnect::MSFSAdapter>(app.GetMSFSAdapter()); });
  auto xplane = navdata::XPlaneSource::New(files::pathFromUtf8(dataDir) / "navdata.db", xplanePath);
  // Not fatal: the resolver then works from the MSFS source alone.
  if (!xplane) {
    log::warning("navdata: X-Plane source unavailable (no apt.dat)", {{"error", xplane.error()}});
    return navdata::newResolver({msfs});
  }
  std::shared_ptr<navdata::XPlaneSource> xp = std::move(*xplane);
  // Availability only decides the log line; the source joins the resolver either way.
  if (xp->Available(Context())) {
    log::info("navdata: X-Plane apt.dat located", {{"path", xp->AptDatPath()}});
  } else {
    log::info("navdata: X-Plane apt.dat not found; MSFS facility data + backend fallback active");
  }
  return navdata::newResolver({msfs, xp});
}

}  // namespace vorna::connect
