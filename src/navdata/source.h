#pragma once
// Airports with their runway ends as a simulator knows them, and the interface every source of
// them follows (MSFS facility requests, X-Plane's airport file).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "aviation/runway.h"
#include "core/context.h"
#include "core/error.h"
#include "core/json_io.h"

namespace vorna::navdata {

inline constexpr std::string_view kMSFSSourceName = "msfs";
inline constexpr std::string_view kXPlaneSourceName = "xplane";

struct Airport {
  std::string ICAO;
  std::string Name;  // empty from MSFS
  double Lat = 0;
  double Lon = 0;
  std::int64_t ElevFt = 0;
  // Both ends of every runway, each runway as two consecutive entries, primary end first.
  std::vector<aviation::RunwayEnd> Runways;

  bool operator==(const Airport&) const = default;
};

void writeValue(json::Writer& w, const Airport& v);
void readValue(json::Reader& r, Airport& v);

// The two errors every source shares; callers test them with isNotFound / isSourceUnavailable.
inline constexpr const char* kErrNotFoundText = "navdata: not found";
inline constexpr const char* kErrSourceUnavailableText = "navdata: source unavailable";
Error errNotFound();
Error errSourceUnavailable();
bool isNotFound(const Error& e);
bool isSourceUnavailable(const Error& e);

class Source {
 public:
  virtual ~Source() = default;
  // Whether the source can answer now.
  virtual bool Available(const Context& ctx) = 0;
  // The airport by ident (case and surrounding blanks do not matter). `ctx` is the time limit.
  virtual Result<Airport> LookupAirport(const Context& ctx, std::string_view ident) = 0;
  virtual std::string Name() const = 0;
};

// The ident as sources key it: trimmed of blanks and upper case.
std::string normalizeIdent(std::string_view ident);

}  // namespace vorna::navdata
