#pragma once
// Aircraft photos for the map's flight panel: found by registration on the photo service,
// preferring a photo in the colours of the airline flown when that airline is known.
//
// Lookups run on background threads so that no request ever waits for the network: the first
// polls after a change carry no photo, a later one finds it in the cache. At most one lookup per
// registration and airline runs at a time, and only a few at once; a lookup that found nothing is
// not remembered, so the next poll tries again. The cache holds a bounded number of photos and
// forgets the oldest first.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/task_group.h"

namespace vorna::web {

// The photo service's name for an airline (by upper-case ICAO code), as its page URLs spell it;
// empty when the table does not know the airline.
std::string_view airlineSlug(std::string_view icao);

// The photo's page link names this registration in this airline's colours.
bool photoLinkAirlineMatches(std::string_view link, std::string_view lowerRegistration, std::string_view slug);

// The airline letters at the start of a callsign ("DLH4AB" gives "DLH"); empty without at least
// two letters followed by something else.
std::string callsignICAOPrefix(std::string_view callsign);

// Registration and airline in upper case, joined by "|".
std::string photoCacheKey(std::string_view registration, std::string_view airline);

// The image URL chosen from a photo service answer; empty when the answer is not JSON of the
// expected shape, holds no photo, or (with a known airline) none in that airline's colours.
std::string pickPhoto(std::string_view answer, std::string_view registration, std::string_view airline);

struct PhotoServiceConfig {
  std::string baseURL;    // the service's address without a trailing "/"
  std::string userAgent;  // "VornaConnector/1.0 (+<product site>)"
  std::chrono::milliseconds timeout{5000};
};

// One lookup: GET <base>/pub/photos/reg/<registration>. Every failure gives "".
std::string fetchPhoto(const PhotoServiceConfig& config, const std::string& registration, const std::string& airline);

class PhotoCache {
 public:
  using Fetch = std::function<std::string(const std::string& registration, const std::string& airline)>;

  struct Limits {
    std::size_t maxPhotos = 512;  // cached photo URLs
    std::size_t maxRunning = 4;   // lookups at the same time
  };

  static std::shared_ptr<PhotoCache> Create(Fetch fetch, Limits limits);
  static std::shared_ptr<PhotoCache> Create(Fetch fetch) { return Create(std::move(fetch), Limits{}); }

  // The cached photo URL, or "" after starting a lookup (unless one for the key runs already).
  // An empty registration gives "" and starts nothing.
  std::string LookupOrTrigger(const std::string& registration, const std::string& airline);
  // Starts a lookup unless the registration is empty, the photo is cached or a lookup runs.
  void Trigger(const std::string& registration, const std::string& airline);

  // Waits until no lookup runs; false when the time ran out first. For orderly shutdown and tests.
  bool WaitIdle(std::chrono::milliseconds limit);
  std::size_t Running();
  std::size_t Cached();

 private:
  PhotoCache(Fetch fetch, Limits limits) : fetch_(std::move(fetch)), limits_(limits) {}
  // Under mu_: marks the key running and returns true when a lookup should start.
  bool claim(const std::string& key);
  void start(const std::string& registration, const std::string& airline, const std::string& key);
  void finish(const std::string& key, std::string url);

  Fetch fetch_;
  Limits limits_;
  std::mutex mu_;
  std::condition_variable idle_;
  std::unordered_map<std::string, std::string> photos_;
  std::deque<std::string> order_;  // cached keys, oldest first
  std::set<std::string> fetching_;
  // Last: a lookup uses the members above, so the cache waits for its lookups as it goes (each
  // ends within the service's time limit).
  TaskGroup lookups_;
};

}  // namespace vorna::web
