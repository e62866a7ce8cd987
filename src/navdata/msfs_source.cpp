/*
 * Answers airport lookups from the cache first and otherwise from the connected simulator. A
 * facility answer passes through convertFacility, which uses deriveRunwayEnds to compute two ends
 * from each runway's centre, heading and length. Only airports with at least one runway end are
 * cached, so failed lookups ask the simulator again. Lookups that get past the ident check and
 * find an adapter or a cache entry are also written to the debug dump.
 */
#include "navdata/msfs_source.h"

#include <array>

#include "aviation/geo.h"
#include "core/log.h"
#include "navdata/debug_dump.h"

namespace vorna::navdata {
namespace {

std::int64_t wholeFeet(double metres) { return static_cast<std::int64_t>(metres / aviation::kMetresPerFoot); }

std::string rawJSON(const simconnect::AirportFacility& f) {
  nlohmann::ordered_json j;
  to_json(j, f);
  return j.dump();
}

}  // namespace

MSFSSource::MSFSSource(MSFSAdapterFunc adapter) : adapter_(std::move(adapter)) {
  if (!adapter_) adapter_ = [] { return std::shared_ptr<simconnect::MSFSAdapter>(); };
}

std::unique_ptr<MSFSSource> newMSFSSource(MSFSAdapterFunc adapter) {
  return std::make_unique<MSFSSource>(std::move(adapter));
}

// True does not promise every airport: with only the cache left, a lookup of an airport outside it
// fails as source unavailable.
bool MSFSSource::Available(const Context& /*ctx*/) {
  if (auto a = adapter_(); a && a->IsConnected()) return true;
  // Airports fetched earlier stay usable after MSFS has closed.
  return cache_.Len() > 0;
}

Result<Airport> MSFSSource::LookupAirport(const Context& ctx, std::string_view ident) {
  const std::string key = normalizeIdent(ident);
  if (key.empty()) return fail(errNotFound());
  // Checked before the adapter so that a hit needs no connection.
  if (auto hit = cache_.Get(key)) {
    writeDebugRecord(kMSFSSourceName, key, *hit);
    return std::move(*hit);
  }
  // The shared pointer keeps the adapter alive for the whole request. No lock is held meanwhile,
  // so two threads may request the same airport; the later Put then replaces the entry.
  auto adapter = adapter_();
  if (!adapter || !adapter->IsConnected()) return fail(errSourceUnavailable());

  auto facility = adapter->RequestFacility(ctx, key);
  if (!facility) {
    writeDebugRecord(kMSFSSourceName, key, Airport{}, {}, facility.error().Text());
    return fail(wrap("msfs facility request", facility.error()));
  }
  Airport apt = convertFacility(key, *facility);
  // Happens when the facility has no runways or none of positive length.
  if (apt.Runways.empty()) {
    writeDebugRecord(kMSFSSourceName, key, apt, rawJSON(*facility), kErrNotFoundText);
    return fail(errNotFound());
  }
  cache_.Put(key, apt);
  writeDebugRecord(kMSFSSourceName, key, apt, rawJSON(*facility));
  log::debug("msfs: facility cached", {{"icao", key}, {"runways", static_cast<std::int64_t>(apt.Runways.size())}});
  return apt;
}

Airport convertFacility(const std::string& key, const simconnect::AirportFacility& f) {
  Airport a;
  a.ICAO = key;
  a.Lat = f.Lat;
  a.Lon = f.Lon;
  a.ElevFt = wholeFeet(f.AltM);
  for (const auto& r : f.Runways) {
    for (auto& end : deriveRunwayEnds(key, r)) a.Runways.push_back(std::move(end));
  }
  return a;
}

std::vector<aviation::RunwayEnd> deriveRunwayEnds(const std::string& airport, const simconnect::RunwayFacility& r) {
  if (r.LengthM <= 0) return {};
  using aviation::geo::projectMeters;
  const double h = r.HeadingDegT;
  double recip = h + 180;
  // Keeps the reciprocal below 360: 270 gives 450, then 90.
  if (recip >= 360) recip -= 360;
  const double half = r.LengthM / 2;

  // From the centre, the primary end lies half a length back against its heading, and its
  // threshold then moves forward again. With 3000 m and 300 m displaced, it ends up 1200 m from
  // the centre.
  auto primary = projectMeters(r.Latitude, r.Longitude, h + 180, half);
  if (r.PrimaryThresholdLengthM > 0) primary = projectMeters(primary.Lat, primary.Lon, h, r.PrimaryThresholdLengthM);
  auto secondary = projectMeters(r.Latitude, r.Longitude, h, half);
  if (r.SecondaryThresholdLengthM > 0) {
    secondary = projectMeters(secondary.Lat, secondary.Lon, recip, r.SecondaryThresholdLengthM);
  }

  aviation::RunwayEnd p;
  p.AirportIdent = airport;
  p.RunwayIdent = r.PrimaryIdent();
  p.Latitude = primary.Lat;
  p.Longitude = primary.Lon;
  p.ElevationFt = wholeFeet(r.Altitude);
  p.HeadingDegT = h;
  p.DisplacedThresholdFt = wholeFeet(r.PrimaryThresholdLengthM);
  p.LengthFt = wholeFeet(r.LengthM);
  p.WidthFt = wholeFeet(r.WidthM);
  p.Surface = msfsSurfaceCode(r.Surface);
  p.OppositeIdent = r.SecondaryIdent();
  p.OppositeLatitude = secondary.Lat;
  p.OpositeLongitude = secondary.Lon;
  p.OppositeDisplacedThresholdFt = wholeFeet(r.SecondaryThresholdLengthM);

  // Length, width, surface and elevation are common to both ends; everything that depends on
  // direction is swapped below.
  aviation::RunwayEnd s = p;
  s.RunwayIdent = p.OppositeIdent;
  s.Latitude = secondary.Lat;
  s.Longitude = secondary.Lon;
  s.HeadingDegT = recip;
  s.DisplacedThresholdFt = p.OppositeDisplacedThresholdFt;
  s.OppositeIdent = p.RunwayIdent;
  s.OppositeLatitude = primary.Lat;
  s.OpositeLongitude = primary.Lon;
  s.OppositeDisplacedThresholdFt = p.DisplacedThresholdFt;
  return {p, s};
}

std::string msfsSurfaceCode(std::int32_t code) {
  // The position in the table is the code: 0 is CON, 4 is ASP, 17 is SNOW. Reordering the names
  // would change the mapping.
  static constexpr std::array<const char*, 18> kNames = {
      "CON",        "TURF",       "WATER", "ICE",     "ASP",    "DIRT", "CORAL", "GVL",    "OIL_TREATED",
      "STEEL_MATS", "BITUMINOUS", "BRICK", "MACADAM", "PLANKS", "SAND", "SHALE", "TARMAC", "SNOW"};
  if (code < 0 || code >= static_cast<std::int32_t>(kNames.size())) return "";
  return kNames[static_cast<std::size_t>(code)];
}

}  // namespace vorna::navdata
