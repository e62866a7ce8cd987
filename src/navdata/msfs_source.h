#pragma once
// Runway data from the running MSFS through SimConnect facility requests, kept in a cache of the
// 64 most recently used airports so that a looked-up airport stays usable after MSFS has closed.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "navdata/lru_cache.h"
#include "navdata/source.h"
#include "simconnect/adapter.h"
#include "simconnect/facility.h"

namespace vorna::navdata {

inline constexpr std::size_t kMSFSCacheCapacity = 64;

// The connected MSFS adapter, or nullptr while there is none.
using MSFSAdapterFunc = std::function<std::shared_ptr<simconnect::MSFSAdapter>()>;

class MSFSSource final : public Source {
 public:
  explicit MSFSSource(MSFSAdapterFunc adapter);

  bool Available(const Context& ctx) override;
  Result<Airport> LookupAirport(const Context& ctx, std::string_view ident) override;
  std::string Name() const override { return std::string(kMSFSSourceName); }

  std::size_t CacheLen() const { return cache_.Len(); }

 private:
  MSFSAdapterFunc adapter_;
  lruCache cache_{kMSFSCacheCapacity};
};

std::unique_ptr<MSFSSource> newMSFSSource(MSFSAdapterFunc adapter);

// The airport record for a facility answer: both ends of every runway of positive length.
Airport convertFacility(const std::string& key, const simconnect::AirportFacility& f);
// The two ends of one runway (none for a length of 0 or less), primary end first. Thresholds are
// moved in from the runway ends by their displaced lengths.
std::vector<aviation::RunwayEnd> deriveRunwayEnds(const std::string& airport, const simconnect::RunwayFacility& r);
std::string msfsSurfaceCode(std::int32_t code);

}  // namespace vorna::navdata
