#pragma once
// Real airports and runways for the simulator emulators: a small table built from public airport
// data (data/airports.csv, compiled into the program).

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace vorna::fakesim {

struct RunwayEndInfo {
  std::string ident;        // "16R"
  double lat = 0, lon = 0;  // runway end (not moved by a displaced threshold)
  double displacedFt = 0;
  double elevFt = 0;
};

struct RunwayInfo {
  double lengthFt = 0;  // as published
  double widthFt = 0;
  std::string surface;  // "asphalt", "unknown", ...
  RunwayEndInfo ends[2];

  // Geometry derived from the two ends, so that headings and positions agree with each other.
  double HeadingFrom(int end) const;  // true heading flying from ends[end] towards the other end
  double LengthM() const;             // distance between the ends
  double CentreLat() const;
  double CentreLon() const;
};

struct AirportInfo {
  std::string icao;
  std::string name;
  double lat = 0, lon = 0;
  double elevFt = 0;
  std::vector<RunwayInfo> runways;
};

class AirportTable {
 public:
  // Lines "airport,ICAO,name,lat,lon,elev_ft" and "runway,ICAO,length_ft,width_ft,surface,<end>,<end>"
  // with <end> = ident,heading,lat,lon,displaced_ft,elev_ft; '#' starts a comment line.
  static Result<AirportTable> Parse(std::string_view csv);
  // The table compiled into the program.
  static const AirportTable& Builtin();

  const AirportInfo* Find(std::string_view icao) const;  // case-insensitive
  const std::vector<AirportInfo>& Airports() const { return airports_; }

  // The runway end called `ident` (e.g. "16R"), or the longest runway's first end when empty.
  struct EndRef {
    const RunwayInfo* runway = nullptr;
    int end = 0;
  };
  static Result<EndRef> FindEnd(const AirportInfo& apt, std::string_view ident);

 private:
  std::vector<AirportInfo> airports_;
};

}  // namespace vorna::fakesim
