// The server's side of aircraft photos: which registration and airline a lookup is for, and the
// cache that the live status reads without ever waiting for the network.

#include <fmt/format.h>

#include "text/case.h"
#include "web/photos.h"
#include "web/server.h"

namespace vorna::web {

// The lookup callback captures its own copy of the service settings, so the returned cache does
// not depend on the lifetime of the config passed in.
std::shared_ptr<PhotoCache> newPhotoCache(const ServerConfig& config) {
  // Trailing slashes are stripped from the base address below, so one ending in "//" loses both.
  // The empty check comes first because back() on an empty string is undefined.
  PhotoServiceConfig service{config.PhotoServiceURL, fmt::format("VornaConnector/1.0 (+{})", config.Website)};
  while (!service.baseURL.empty() && service.baseURL.back() == '/') service.baseURL.pop_back();
  return PhotoCache::Create([service](const std::string& registration, const std::string& airline) {
    return fetchPhoto(service, registration, airline);
  });
}

std::string Server::lookupOrTriggerPhoto(const std::string& registration, const std::string& airline) {
  return photos_ ? photos_->LookupOrTrigger(registration, airline) : std::string();
}

void Server::TriggerPhotoFetch(const std::string& registration, const std::string& airline) {
  if (photos_) photos_->Trigger(registration, airline);
}

// Without a cache no lookup can be running, so the wait succeeds at once.
bool Server::WaitForPhotoLookups(std::chrono::milliseconds limit) { return !photos_ || photos_->WaitIdle(limit); }

std::string Server::deriveAirlineICAO(const LiveStatus& live) {
  if (live.plan && !live.plan->Airline.empty()) {
    return text::asciiUpper(live.plan->Airline);
  }
  // An override that yields no prefix does not end the search; the simulator's callsign is tried
  // next.
  if (auto prefix = callsignICAOPrefix(live.callsignOverride); !prefix.empty()) return prefix;
  if (live.frame) return callsignICAOPrefix(live.frame->Callsign);
  return {};
}

// Gives an empty string when there is neither an override nor a frame.
std::string photoRegistration(const LiveStatus& live) {
  if (!live.registrationOverride.empty()) return live.registrationOverride;
  return live.frame ? live.frame->AircraftReg : std::string();
}

}  // namespace vorna::web
