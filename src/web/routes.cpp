/*
 * Collects the modules' routes and turns them into one request handler. Handler copies the routes
 * into a map shared by the returned function, so that function may outlive the table. A request
 * passes the guard first, then tries an exact path, the static folder, the "/" route and finally a
 * 404.
 */
#include "web/routes.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "web/respond.h"
#include "web/server.h"

namespace vorna::web {

void Routes::Add(std::string path, Methods methods, HandlerFunc handler) {
  routes_.push_back(Route{std::move(path), methods, std::move(handler)});
}

// The reference points into the vector, so a later Add may invalidate it.
const HandlerFunc& Routes::At(std::string_view path) const {
  auto it = std::find_if(routes_.begin(), routes_.end(), [&](const Route& r) { return r.path == path; });
  if (it == routes_.end()) throw std::out_of_range("no route " + std::string(path));
  return it->handler;
}

RouteTable::RouteTable(const std::vector<Routes>& modules) {
  for (const Routes& module : modules) {
    for (const Route& route : module.List()) {
      // Runs before the route is appended, so it sees earlier listings only. A path listed three
      // times is still reported once.
      if (find(route.path) && std::find(duplicates_.begin(), duplicates_.end(), route.path) == duplicates_.end()) {
        duplicates_.push_back(route.path);
      }
      routes_.push_back(route);
    }
  }
}

const Route* RouteTable::find(std::string_view path) const {
  auto it = std::find_if(routes_.begin(), routes_.end(), [&](const Route& r) { return r.path == path; });
  return it == routes_.end() ? nullptr : &*it;
}

HandlerFunc RouteTable::Handler() const {
  // Routes are fixed once built: the lookup is a sorted map, the first listing of a path wins.
  auto exact = std::make_shared<std::map<std::string, HandlerFunc, std::less<>>>();
  // emplace leaves an existing key alone, which is what makes the first listing win.
  for (const Route& r : routes_) exact->emplace(r.path, r.handler);
  HandlerFunc staticFiles = exact->contains("/static/") ? exact->at("/static/") : HandlerFunc{};
  HandlerFunc fallback = exact->contains("/") ? exact->at("/") : HandlerFunc{};
  // The one place every request passes the guard, before any handler runs.
  return csrfGuard([exact, staticFiles, fallback](const httplib::Request& req, httplib::Response& res) {
    // "/static/" is left to the prefix test below. "/logbook/" does not match "/logbook" and ends
    // up at the fallback.
    if (auto it = exact->find(req.path); it != exact->end() && it->first != "/static/") return it->second(req, res);
    if (staticFiles && req.path.starts_with("/static/")) return staticFiles(req, res);
    if (fallback) return fallback(req, res);
    writeError(res, 404, "404 page not found");
  });
}

}  // namespace vorna::web
