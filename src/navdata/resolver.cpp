/*
 * Chooses which navdata source answers for a given simulator and forwards the lookup to it.
 * Resolve tries the source matching the simulator's name, then falls back to the first available
 * one, so the order of sources_ sets the priority. LookupAirport asks just the chosen source: if
 * that fails, its error is returned and no other source is tried.
 */
#include "navdata/resolver.h"

#include <array>

#include "core/log.h"
#include "navdata/msfs_source.h"
#include "navdata/xplane_source.h"

namespace vorna::navdata {
namespace {

constexpr std::array kStatusFields = {
    json::member<&StatusInfo::XPlaneAvail>("xplane_avail"),
    json::memberOmitEmpty<&StatusInfo::XPlanePath>("xplane_path"),
    json::member<&StatusInfo::MSFSAvail>("msfs_avail"),
    json::member<&StatusInfo::MSFSCacheLen>("msfs_cache_len"),
};

}  // namespace

void writeValue(json::Writer& w, const StatusInfo& v) { json::writeObject<StatusInfo>(w, v, kStatusFields); }

std::shared_ptr<Resolver> newResolver(std::vector<std::shared_ptr<Source>> sources) {
  return std::make_shared<Resolver>(std::move(sources));
}

// An empty result means no preference. A name starting with "XP" or containing "XPLANE" or
// "X-PLANE" selects the X-Plane source.
std::string preferredSourceName(std::string_view simName) {
  const std::string upper = normalizeIdent(simName);
  if (upper.size() > 3 && upper.starts_with("MSFS")) return std::string(kMSFSSourceName);
  if (upper.starts_with("XP") || upper.find("X-PLANE") != std::string::npos ||
      upper.find("XPLANE") != std::string::npos) {
    return std::string(kXPlaneSourceName);
  }
  return "";
}

std::shared_ptr<Source> Resolver::Resolve(const Context& ctx, std::string_view simName) const {
  if (sources_.empty()) return nullptr;
  if (const std::string want = preferredSourceName(simName); !want.empty()) {
    for (const auto& s : sources_) {
      if (s && s->Name() == want && s->Available(ctx)) return s;
    }
  }
  // Also reached when the preferred source exists but is unavailable, so an MSFS flight can be
  // answered from X-Plane data.
  for (const auto& s : sources_) {
    if (s && s->Available(ctx)) return s;
  }
  return nullptr;
}

Result<ResolvedAirport> Resolver::LookupAirport(const Context& ctx, std::string_view simName,
                                                std::string_view ident) const {
  auto source = Resolve(ctx, simName);
  if (!source) return fail(errSourceUnavailable());
  auto apt = source->LookupAirport(ctx, ident);
  if (!apt) {
    log::debug("navdata lookup failed", {{"error", apt.error().Text()}, {"source", source->Name()}, {"icao", ident}});
    return fail(apt.error());
  }
  // The source goes along with the airport so that the caller can tell who answered.
  return ResolvedAirport{std::move(*apt), source};
}

StatusInfo Resolver::Status(const Context& ctx) const {
  StatusInfo st;
  for (const auto& s : sources_) {
    // The cast gives null for a null entry, which is thereby skipped. A kind of source that is not
    // in the list leaves its fields at their defaults.
    if (auto* msfs = dynamic_cast<MSFSSource*>(s.get())) {
      st.MSFSAvail = msfs->Available(ctx);
      st.MSFSCacheLen = static_cast<std::int64_t>(msfs->CacheLen());
    } else if (auto* xp = dynamic_cast<XPlaneSource*>(s.get())) {
      st.XPlaneAvail = xp->Available(ctx);
      st.XPlanePath = xp->AptDatPath();
    }
  }
  return st;
}

}  // namespace vorna::navdata
