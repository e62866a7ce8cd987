#pragma once
// Picks the navdata source for a flight: the one that fits its simulator when that can answer,
// else the first that can.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_io.h"
#include "navdata/source.h"

namespace vorna::navdata {

struct StatusInfo {
  bool XPlaneAvail = false;
  std::string XPlanePath;
  bool MSFSAvail = false;
  std::int64_t MSFSCacheLen = 0;

  bool operator==(const StatusInfo&) const = default;
};
void writeValue(json::Writer& w, const StatusInfo& v);

struct ResolvedAirport {
  Airport airport;
  std::shared_ptr<Source> source;  // the source asked (also on failure); null when none
};

class Resolver {
 public:
  explicit Resolver(std::vector<std::shared_ptr<Source>> sources) : sources_(std::move(sources)) {}

  // The source for `simName` ("MSFS2024", "XP12", ...), or the first available one.
  std::shared_ptr<Source> Resolve(const Context& ctx, std::string_view simName) const;
  // Resolves, then asks that source. Without a source: errSourceUnavailable.
  Result<ResolvedAirport> LookupAirport(const Context& ctx, std::string_view simName, std::string_view ident) const;
  StatusInfo Status(const Context& ctx) const;

  const std::vector<std::shared_ptr<Source>>& Sources() const { return sources_; }

 private:
  std::vector<std::shared_ptr<Source>> sources_;
};

std::shared_ptr<Resolver> newResolver(std::vector<std::shared_ptr<Source>> sources);

// The source name that fits a simulator name: "msfs", "xplane", or empty.
std::string preferredSourceName(std::string_view simName);

}  // namespace vorna::navdata
