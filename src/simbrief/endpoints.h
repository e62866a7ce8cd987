#pragma once
// The flight-plan endpoints ("/api/simbrief/import", "/api/simbrief/clear",
// "/api/simbrief/settings") and the hands-free attach that runs when the recorder sees
// preparation for departure.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "simbrief/client.h"
#include "sync/client.h"
#include "web/server.h"
#include "web/status.h"

namespace vorna::simbrief {

// Starts an aircraft photo look-up for a registration and an airline code (may be empty).
using PhotoLookup = std::function<void(const std::string& registration, const std::string& airline)>;

struct EndpointDeps {
  std::shared_ptr<Client> simbrief;
  std::shared_ptr<web::StatusProvider> status;  // may be null: nothing live to attach to
  std::shared_ptr<sync::Client> sync;           // may be null: no stored SimBrief identifier
  PhotoLookup photoLookup;                      // may be empty
};

void addRoutes(web::Routes& routes, EndpointDeps deps);

// The hands-free attach: fetches the latest plan and attaches it when it departs from the airport
// the recorder names. At most one runs at a time; a call while one runs returns at once.
class DeparturePrep {
 public:
  explicit DeparturePrep(EndpointDeps deps) : deps_(std::move(deps)) {}
  void operator()(const std::string& icao);

 private:
  EndpointDeps deps_;
  std::mutex mu_;
  bool inflight_ = false;
};

// The registration photos are looked up for: the override, else the last frame's.
std::string photoRegistration(web::StatusProvider& status);

}  // namespace vorna::simbrief
