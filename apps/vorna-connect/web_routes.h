#pragma once
// The connector's whole route table: the pages' own routes and those of each online service.

#include <memory>

#include "simbrief/endpoints.h"
#include "sync/endpoints.h"
#include "updater/endpoints.h"
#include "web/routes.h"
#include "web/server.h"

namespace vorna::connect {

struct OnlineServices {
  std::shared_ptr<sync::Client> sync;         // may be null
  std::shared_ptr<updater::Updater> updater;  // may be null
  simbrief::EndpointDeps simbrief;
  updater::ExitFunc exitForInstaller = updater::ExitForInstaller;
};

web::RouteTable connectorRoutes(web::Server& pages, const OnlineServices& services);

}  // namespace vorna::connect
