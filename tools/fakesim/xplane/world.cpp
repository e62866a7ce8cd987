/*
 * Turns the simulator state of a flight profile into named dataref values and looks them up for
 * both interfaces. A fixed table gives each dataref its name, type and writability; the catalog
 * makes entries with ids from it and leaves out the hidden ones. sampleState fills a Sample with
 * every name in that table, hidden or not, so lookups must go through the catalog or ask it what
 * is hidden. A dataref added to the table needs a value in sampleState too.
 */
#include "xplane/world.h"

#include <array>
#include <charconv>

namespace vorna::fakesim::xplane {
namespace {

constexpr double kMetresPerFoot = 0.3048;
// Used as a divisor to get from knots to metres per second: 100 kt is about 51.4 m/s.
constexpr double kKnotsPerMetrePerSecond = 1.943844;

// One row of the table below. The position of a row decides its id, so inserting one changes the
// ids of all rows after it.
struct Known {
  const char* name;
  ValueType type;
  bool writable;
};

// Everything this X-Plane publishes. Arrays hold the sizes X-Plane gives them.
constexpr Known kKnown[] = {
    {"sim/flightmodel/position/latitude", ValueType::Double, false},
    {"sim/flightmodel/position/longitude", ValueType::Double, false},
    {"sim/flightmodel/position/elevation", ValueType::Double, false},
    {"sim/flightmodel/position/y_agl", ValueType::Float, false},
    {"sim/flightmodel/position/indicated_airspeed", ValueType::Float, true},
    {"sim/flightmodel/position/groundspeed", ValueType::Float, false},
    {"sim/flightmodel/position/vh_ind_fpm", ValueType::Float, true},
    {"sim/flightmodel/position/true_psi", ValueType::Float, false},
    {"sim/flightmodel/position/mag_psi", ValueType::Float, true},
    {"sim/flightmodel/position/true_theta", ValueType::Float, false},
    {"sim/flightmodel/position/true_phi", ValueType::Float, false},
    {"sim/flightmodel/failures/onground_any", ValueType::Int, false},
    {"sim/weather/visibility_reported_m", ValueType::Float, true},
    {"sim/weather/is_in_cloud", ValueType::Int, false},
    {"sim/graphics/scenery/sun_pitch_degrees", ValueType::Float, false},
    {"sim/time/paused", ValueType::Int, false},
    {"sim/flightmodel/controls/parkbrake", ValueType::Float, true},
    {"sim/flightmodel2/controls/flap_handle_deploy_ratio", ValueType::Float, false},
    {"sim/flightmodel2/gear/deploy_ratio", ValueType::FloatArray, true},
    {"sim/time/zulu_time_sec", ValueType::Float, true},
    {"sim/time/local_time_sec", ValueType::Float, false},
    {"sim/weather/barometer_sealevel_inhg", ValueType::Float, true},
    {"sim/weather/temperature_ambient_c", ValueType::Float, false},
    {"sim/weather/wind_speed_kt", ValueType::FloatArray, true},
    {"sim/weather/wind_direction_degt", ValueType::FloatArray, true},
    {"sim/time/sim_speed_actual", ValueType::Float, false},
    {"sim/time/use_system_time", ValueType::Int, true},
    {"sim/time/total_running_time_sec", ValueType::Float, false},
    {"sim/time/hobbs_time", ValueType::Float, true},
    {"sim/flightmodel/forces/g_nrml", ValueType::Float, false},
    {"sim/flightmodel/engine/ENGN_running", ValueType::IntArray, true},
    {"sim/flightmodel2/gear/on_runway", ValueType::IntArray, false},
    {"sim/cockpit/radios/gps_dme_time_min", ValueType::Float, false},
    {"sim/cockpit/radios/nav1_CDI", ValueType::Int, false},
    {"sim/flightmodel2/misc/has_crashed", ValueType::Int, false},
    {"sim/flightmodel/engine/ENGN_N1_", ValueType::FloatArray, true},
    {"sim/cockpit2/controls/gear_handle_down", ValueType::Int, true},
    {"sim/cockpit2/controls/flap_ratio", ValueType::Float, true},
    {"sim/cockpit2/engine/indicators/N1_percent", ValueType::FloatArray, false},
    {"sim/cockpit/switches/gear_handle_status", ValueType::Int, true},
    {"sim/aircraft/parts/acf_gear_retract", ValueType::Int, true},
    {"sim/flightmodel/controls/flaprat", ValueType::Float, true},
    {"sim/flightmodel2/wing/flap1_deg", ValueType::FloatArray, false},
    {"sim/aircraft/view/acf_ICAO", ValueType::Data, true},
    {"sim/aircraft/view/acf_descrip", ValueType::Data, true},
    {"sim/aircraft/view/acf_tailnum", ValueType::Data, true},
    {"sim/aircraft/view/acf_atcid", ValueType::Data, true},
};

// An array whose first element alone differs: filled(13, 5, 0) is a 5 followed by twelve zeros. A
// length of 0 gives an empty array.
std::vector<double> filled(std::size_t n, double first, double rest) {
  std::vector<double> v(n, rest);
  if (n > 0) v[0] = first;
  return v;
}

// Only the exact word "auto" selects the profile's text. An empty choice is kept, so a dataref can
// be made blank on purpose.
std::string text(const std::string& chosen, const std::string& fallback) {
  return chosen == "auto" ? fallback : chosen;
}

}  // namespace

std::string_view valueTypeName(ValueType t) {
  switch (t) {
    case ValueType::Float:
      return "float";
    case ValueType::Double:
      return "double";
    case ValueType::Int:
      return "int";
    case ValueType::FloatArray:
      return "float_array";
    case ValueType::IntArray:
      return "int_array";
    case ValueType::Data:
      return "data";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "float";
}

// Size in bytes to which the Web API pads or cuts a text. Names are not checked: anything but
// acf_descrip gets 40.
std::size_t byteWidth(std::string_view name) { return name == "sim/aircraft/view/acf_descrip" ? 260 : 40; }

DatarefCatalog::DatarefCatalog(std::set<std::string, std::less<>> hidden) : hidden_(std::move(hidden)) {
  // Ids are opaque to clients and differ from one X-Plane session to the next; these are spread
  // out so that an id mistaken for an index shows up at once.
  std::int64_t id = 1'000'003;
  for (const Known& k : kKnown) {
    // Counted before the hidden check, so hiding one dataref leaves the ids of the others
    // unchanged. The first row gets 1000003 + 7919 = 1007922, the second 1015841.
    id += 7919;
    if (hidden_.contains(k.name)) continue;
    entries_.push_back({id, k.name, k.type, k.writable});
  }
}

// Gives null for unknown and hidden names alike. The pointer leads into the catalog's own list and
// must not outlive the catalog.
const DatarefInfo* DatarefCatalog::ByName(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

const DatarefInfo* DatarefCatalog::ById(std::int64_t id) const {
  for (const auto& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

// Builds the complete set of values for one moment. Numbers of all types are stored as lists of
// doubles, a scalar being a list of one, and texts go into a separate map. Units are converted
// here, from feet to metres and from knots to metres per second where the dataref needs it.
Sample sampleState(const SimState& s, const AircraftSpec& aircraft, const AircraftTexts& texts, double runningS) {
  Sample out;
  auto& n = out.numbers;
  // Flaps come in percent and are published as a ratio: 50 becomes 0.5.
  const double flapRatio = s.flapsPct / 100.0;
  // Affects two values below: acf_gear_retract is 0 for this type, and full flaps mean 30 degrees
  // instead of 40.
  const bool fixedGear = aircraft.code == "C172";
  // The sun's height is made up from the time of day: 45 degrees for 1, 30 below the horizon for
  // 3, and on the horizon for any other value.
  const double sunPitch = s.timeOfDay == 1 ? 45 : s.timeOfDay == 3 ? -30 : 0;
  n["sim/flightmodel/position/latitude"] = {s.lat};
  n["sim/flightmodel/position/longitude"] = {s.lon};
  n["sim/flightmodel/position/elevation"] = {s.altFt * kMetresPerFoot};
  n["sim/flightmodel/position/y_agl"] = {s.aglFt * kMetresPerFoot};
  n["sim/flightmodel/position/indicated_airspeed"] = {s.iasKt};
  n["sim/flightmodel/position/groundspeed"] = {s.gsKt / kKnotsPerMetrePerSecond};
  n["sim/flightmodel/position/vh_ind_fpm"] = {s.vsFpm};
  n["sim/flightmodel/position/true_psi"] = {s.headingTrue};
  n["sim/flightmodel/position/mag_psi"] = {s.headingTrue};
  n["sim/flightmodel/position/true_theta"] = {s.pitchDeg};
  n["sim/flightmodel/position/true_phi"] = {s.bankDeg};
  n["sim/flightmodel/failures/onground_any"] = {s.onGround ? 1.0 : 0.0};
  n["sim/weather/visibility_reported_m"] = {s.visibilityM};
  n["sim/weather/is_in_cloud"] = {s.inCloud ? 1.0 : 0.0};
  n["sim/graphics/scenery/sun_pitch_degrees"] = {sunPitch};
  n["sim/time/paused"] = {s.paused ? 1.0 : 0.0};
  // Not part of the profile state but derived: the brake counts as set whenever the aircraft is on
  // the ground and slower than 0.5 kt, which includes any short stop.
  n["sim/flightmodel/controls/parkbrake"] = {s.onGround && s.gsKt < 0.5 ? 1.0 : 0.0};
  n["sim/flightmodel2/controls/flap_handle_deploy_ratio"] = {flapRatio};
  // Ten elements, of which the first three legs follow the gear position and the others stay 0.
  n["sim/flightmodel2/gear/deploy_ratio"] = {s.gearPos, s.gearPos, s.gearPos, 0, 0, 0, 0, 0, 0, 0};
  n["sim/time/zulu_time_sec"] = {s.zuluS};
  n["sim/time/local_time_sec"] = {s.localS};
  n["sim/weather/barometer_sealevel_inhg"] = {29.92};
  n["sim/weather/temperature_ambient_c"] = {15};
  n["sim/weather/wind_speed_kt"] = filled(13, 5, 0);
  n["sim/weather/wind_direction_degt"] = filled(13, 270, 0);
  n["sim/time/sim_speed_actual"] = {s.simRate};
  n["sim/time/use_system_time"] = {0};
  n["sim/time/total_running_time_sec"] = {runningS};
  n["sim/time/hobbs_time"] = {runningS};
  // A rough load factor that is 1 on the ground and grows with the square of the bank: 30 degrees
  // gives 1 + 900 / 8000 = 1.1125. The sign of the bank does not matter.
  n["sim/flightmodel/forces/g_nrml"] = {s.onGround ? 1.0 : 1.0 + s.bankDeg * s.bankDeg / 8000.0};
  std::vector<double> running(16, 0), n1(16, 0);
  // Copies four engines at most, whatever engineCount says; the remaining elements of the 16 stay
  // 0. A twin fills elements 0 and 1.
  for (int i = 0; i < s.engineCount && i < 4; ++i) {
    running[static_cast<std::size_t>(i)] = s.combustion[i] ? 1 : 0;
    n1[static_cast<std::size_t>(i)] = s.n1Pct[i];
  }
  n["sim/flightmodel/engine/ENGN_running"] = running;
  n["sim/flightmodel/engine/ENGN_N1_"] = n1;
  n["sim/cockpit2/engine/indicators/N1_percent"] = n1;
  n["sim/flightmodel2/gear/on_runway"] = filled(10, s.onRunway ? 1 : 0, 0);
  n["sim/cockpit/radios/gps_dme_time_min"] = {0};
  n["sim/cockpit/radios/nav1_CDI"] = {0};
  n["sim/flightmodel2/misc/has_crashed"] = {s.crashed ? 1.0 : 0.0};
  n["sim/cockpit2/controls/gear_handle_down"] = {s.gearHandleDown ? 1.0 : 0.0};
  n["sim/cockpit2/controls/flap_ratio"] = {flapRatio};
  n["sim/cockpit/switches/gear_handle_status"] = {s.gearHandleDown ? 1.0 : 0.0};
  n["sim/aircraft/parts/acf_gear_retract"] = {fixedGear ? 0.0 : 1.0};
  n["sim/flightmodel/controls/flaprat"] = {flapRatio};
  // Half flaps give 0.5 * 40 = 20 degrees, or 15 on the C172, in the first element only.
  n["sim/flightmodel2/wing/flap1_deg"] = filled(32, flapRatio * (fixedGear ? 30 : 40), 0);

  auto& b = out.bytes;
  b["sim/aircraft/view/acf_ICAO"] = text(texts.icao, aircraft.code);
  b["sim/aircraft/view/acf_descrip"] = text(texts.description, s.title);
  b["sim/aircraft/view/acf_tailnum"] = text(texts.tailNumber, s.atcId);
  // With an airline the callsign is airline and flight number joined without a space, so "ABC" and
  // "123" give "ABC123"; without one it is the registration.
  std::string callsign = s.atcAirline.empty() ? s.atcId : s.atcAirline + s.atcFlightNumber;
  b["sim/aircraft/view/acf_atcid"] = text(texts.atcId, callsign);
  return out;
}

// Resolves a subscribed path, which may select an array element:
// "sim/flightmodel2/gear/deploy_ratio[2]" reads element 2, and a path without brackets reads
// element 0. Whatever cannot be resolved gives 0, so a subscriber cannot tell it from a real zero.
// Text datarefs are not among the numbers and give 0 as well.
float rrefValue(const Sample& sample, const DatarefCatalog& catalog, std::string_view path) {
  std::string_view name = path;
  std::size_t index = 0;
  // The search comes first, so back() is not called on an empty path.
  if (auto open = path.find('['); open != std::string_view::npos && path.back() == ']') {
    name = path.substr(0, open);
    auto digits = path.substr(open + 1, path.size() - open - 2);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // Brackets that are empty or hold anything but a plain number, such as "[]", "[-1]" or "[2x]",
    // give 0.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return 0;
  }
  // The sample contains hidden datarefs too, so without this check their real values would be
  // sent.
  if (catalog.Hidden(name)) return 0;
  auto it = sample.numbers.find(name);
  if (it == sample.numbers.end() || index >= it->second.size()) return 0;
  // Narrowing to float costs precision: at latitude 47 neighbouring floats are about 0.000004
  // degrees apart. The Web API sends the full double.
  return static_cast<float>(it->second[index]);
}

}  // namespace vorna::fakesim::xplane
