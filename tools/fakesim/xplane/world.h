#pragma once
// What X-Plane would publish about the flight a profile flies: every dataref the emulator knows,
// with X-Plane's own names, units and value types, sampled from the profile's state. Shared by the
// UDP responder and the Web API.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/flight_profile.h"

namespace vorna::fakesim::xplane {

// The value types the Web API names in "value_type".
enum class ValueType { Float, Double, Int, FloatArray, IntArray, Data };
std::string_view valueTypeName(ValueType t);

struct DatarefInfo {
  std::int64_t id = 0;
  std::string name;
  ValueType type = ValueType::Float;
  bool writable = false;
};

// Values at one instant: numbers (one for a scalar, several for an array) and raw bytes for the
// byte-array datarefs.
struct Sample {
  std::map<std::string, std::vector<double>, std::less<>> numbers;
  std::map<std::string, std::string, std::less<>> bytes;
};

// The aircraft texts X-Plane keeps in byte arrays; "auto" takes them from the profile's aircraft.
struct AircraftTexts {
  std::string icao = "auto";
  std::string description = "auto";
  std::string tailNumber = "auto";
  std::string atcId = "auto";
};

class DatarefCatalog {
 public:
  // `hidden`: datarefs this X-Plane does not have (an older version, a missing plug-in).
  explicit DatarefCatalog(std::set<std::string, std::less<>> hidden);

  const std::vector<DatarefInfo>& All() const { return entries_; }
  const DatarefInfo* ByName(std::string_view name) const;
  const DatarefInfo* ById(std::int64_t id) const;
  bool Hidden(std::string_view name) const { return hidden_.contains(name); }

 private:
  std::vector<DatarefInfo> entries_;
  std::set<std::string, std::less<>> hidden_;
};

// Samples a profile state the way X-Plane reports it (metres, metres per second, ratios).
Sample sampleState(const SimState& s, const AircraftSpec& aircraft, const AircraftTexts& texts, double runningS);

// An RREF path ("name" or "name[3]") resolved against a sample; 0 for anything unknown, as X-Plane
// answers a subscription it cannot serve.
float rrefValue(const Sample& sample, const DatarefCatalog& catalog, std::string_view path);

// Fixed widths of X-Plane's byte-array datarefs (the Web API sends the whole array).
std::size_t byteWidth(std::string_view name);

}  // namespace vorna::fakesim::xplane
