#pragma once
// The route table: every module lists its routes, one line each with the methods it accepts, and
// the table serves them all behind the request guard.

#include <httplib.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::web {

using HandlerFunc = std::function<void(const httplib::Request&, httplib::Response&)>;

// What a route's handler accepts; it answers any other method with 405 itself.
enum class Methods { Any, Get, Post, GetOrPost };

struct Route {
  std::string path;
  Methods methods = Methods::Any;
  HandlerFunc handler;
};

// One module's contribution to the table.
class Routes {
 public:
  void Add(std::string path, Methods methods, HandlerFunc handler);
  // The handler of a path this module listed (tests call handlers without the table).
  const HandlerFunc& At(std::string_view path) const;
  const std::vector<Route>& List() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Paths match exactly, except "/static/" (a folder and everything under it) and "/" (which also
// receives every path no other route matches).
class RouteTable {
 public:
  explicit RouteTable(const std::vector<Routes>& modules);

  // Every route, in the order the modules listed them.
  const std::vector<Route>& routes() const { return routes_; }
  // Paths that more than one route lists; the table serves the first.
  const std::vector<std::string>& Duplicates() const { return duplicates_; }
  // The table behind the request guard: what the connector serves.
  HandlerFunc Handler() const;

 private:
  const Route* find(std::string_view path) const;

  std::vector<Route> routes_;
  std::vector<std::string> duplicates_;
};

}  // namespace vorna::web
