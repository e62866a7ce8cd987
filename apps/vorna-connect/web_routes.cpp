/*
 * Gathers the page routes and those of three online services into separate sets, then moves them
 * all into one table for the server.
 */
#include "web_routes.h"

namespace vorna::connect {

web::RouteTable connectorRoutes(web::Server& pages, const OnlineServices& services) {
  web::Routes account, updates, plans;
  sync::addRoutes(account, services.sync);
  updater::addRoutes(updates, services.updater, services.exitForInstaller);
  simbrief::addRoutes(plans, services.simbrief);
  return web::RouteTable({pages.Routes(), std::move(account), std::move(updates), std::move(plans)});
}

}  // namespace vorna::connect
