/*
 * Decodes one block of simulator variables into a sim::Frame. A compile-time table gives each
 * variable its name, units, wire type and setter, and frameFromObjectData walks it in order, so
 * the table is also the byte layout of the block. Most setters write straight into the frame; some
 * park values that make sense only together, such as airline and flight number. Those are combined
 * into the derived fields once the whole table has been read.
 */
#include "simconnect/telemetry.h"

#include <numbers>
#include <string>
#include <utility>

#include "simconnect/protocol.h"

namespace vorna::simconnect {
namespace {

using D = TelemetryDecoding;
using sim::Frame;

constexpr double kRadToDeg = 180.0 / std::numbers::pi;
// In the units of AccelerationY, so their quotient is in g: 16.087 ft/s² gives a load factor of
// 1.5.
constexpr double kStandardGravityFps2 = 32.174;

// These three helpers fill exactly one setter each, the one that fits the type. decodeVar picks
// the setter by type and calls it without a null check, so entries should be made through them.
constexpr SimVar number(std::string_view name, std::string_view units, void (*set)(D&, double)) {
  return {name, units, datum::kFloat64, set, nullptr, nullptr};
}
constexpr SimVar integer(std::string_view name, std::string_view units, void (*set)(D&, std::uint32_t)) {
  return {name, units, datum::kInt32, nullptr, set, nullptr};
}
// Texts have no units and take a fixed 256 bytes in the block.
constexpr SimVar text(std::string_view name, void (*set)(D&, std::string_view)) {
  return {name, "", datum::kString256, nullptr, nullptr, set};
}

// The member is a template argument, so each use is an ordinary function with the signature SimVar
// wants. The value is stored as it comes, so the units asked for in the table must be those the
// frame uses.
template <double Frame::*M>
void into(D& d, double v) {
  d.frame.*M = v;
}
// Any nonzero value counts as true.
template <bool Frame::*M>
void flag(D& d, std::uint32_t v) {
  d.frame.*M = v != 0;
}
// Copies the text into the frame, which outlives the payload.
template <std::string Frame::*M>
void keep(D& d, std::string_view v) {
  (d.frame.*M).assign(v);
}
// Stores only a view into the payload, so the text must be used before the payload goes away;
// frameFromObjectData does so before it returns.
template <std::string_view D::*M>
void aside(D& d, std::string_view v) {
  d.*M = v;
}
// Four table entries share this setter. It accumulates, because a plain assignment would keep only
// the state of the last engine read.
void engineBurning(D& d, std::uint32_t v) { d.engineBurning = d.engineBurning || v != 0; }

}  // namespace

// Each offset is the sum of the widths before it, so inserting, removing or retyping an entry
// moves everything after it, and the sender has to use the same order. The block has 23 numbers of
// 8 bytes, 12 integers of 4 and 6 texts of 256: 184 + 48 + 1536 = 1768 bytes. Entries with a
// lambda convert on the way in; 50 percent of flaps, for instance, becomes 0.5.
constexpr std::array<SimVar, 41> kTelemetryVars = {{
    number("PLANE LATITUDE", "degrees", into<&Frame::Latitude>),
    number("PLANE LONGITUDE", "degrees", into<&Frame::Longitude>),
    number("PLANE ALTITUDE", "feet", into<&Frame::Altitude>),
    number("AIRSPEED INDICATED", "knots", into<&Frame::IndicatedAirspeed>),
    number("VERTICAL SPEED", "feet per minute", into<&Frame::VerticalSpeed>),
    number("GROUND VELOCITY", "knots", into<&Frame::GroundSpeed>),
    number("PLANE HEADING DEGREES TRUE", "degrees", into<&Frame::Heading>),
    integer("SIM ON GROUND", "bool", flag<&Frame::OnGround>),
    integer("ON ANY RUNWAY", "bool", flag<&Frame::OnRunway>),
    number("AMBIENT VISIBILITY", "meters", into<&Frame::Visibility>),
    integer("AMBIENT IN CLOUD", "bool", flag<&Frame::InCloud>),
    integer("GPS APPROACH APPROACH TYPE", "enum", [](D& d, std::uint32_t v) { d.frame.ApproachType = v; }),
    integer("GPS APPROACH IS FINAL", "bool", flag<&Frame::ApproachFinal>),
    number("PLANE TOUCHDOWN NORMAL VELOCITY", "feet per second", into<&Frame::TouchdownVerticalSpeed>),
    text("ATC TYPE", aside<&D::atcType>),
    text("ATC MODEL", aside<&D::atcModel>),
    text("ATC ID", keep<&Frame::AircraftReg>),
    text("ATC AIRLINE", aside<&D::airline>),
    text("ATC FLIGHT NUMBER", aside<&D::flightNumber>),
    number("SIMULATION RATE", "number", into<&Frame::SimRate>),
    number("ZULU TIME", "seconds", into<&Frame::SimZuluTime>),
    number("LOCAL TIME", "seconds", into<&Frame::SimLocalTime>),
    integer("TIME OF DAY", "enum", [](D& d, std::uint32_t v) { d.frame.SunPitch = sunPitchForTimeOfDay(v); }),
    integer("ENG COMBUSTION:1", "bool", engineBurning),
    text("TITLE", keep<&Frame::AircraftModel>),
    number("PLANE TOUCHDOWN LATITUDE", "radians", [](D& d, double v) { d.frame.TouchdownLat = v * kRadToDeg; }),
    number("PLANE TOUCHDOWN LONGITUDE", "radians", [](D& d, double v) { d.frame.TouchdownLon = v * kRadToDeg; }),
    number("PLANE TOUCHDOWN HEADING DEGREES TRUE", "degrees", into<&Frame::TouchdownHeading>),
    // MSFS counts pitch positive nose-down and bank positive left-wing-down; frames carry them as a
    // pilot reads them (nose up, right wing down positive), as X-Plane reports them.
    number("PLANE TOUCHDOWN PITCH DEGREES", "degrees", [](D& d, double v) { d.frame.TouchdownPitch = -v; }),
    number("PLANE TOUCHDOWN BANK DEGREES", "degrees", [](D& d, double v) { d.frame.TouchdownBank = -v; }),
    number("ACCELERATION BODY Y", "feet per second squared", into<&Frame::AccelerationY>),
    integer("PUSHBACK STATE", "enum",
            [](D& d, std::uint32_t v) { d.frame.PushbackState = static_cast<std::int32_t>(v); }),
    number("PLANE ALT ABOVE GROUND", "feet", into<&Frame::AltitudeAGL>),
    number("TRAILING EDGE FLAPS LEFT PERCENT", "percent", [](D& d, double v) { d.frame.FlapPosition = v / 100.0; }),
    integer("GEAR HANDLE POSITION", "bool", [](D& d, std::uint32_t v) { d.frame.GearPosition = v != 0 ? 1.0 : 0.0; }),
    number("PLANE PITCH DEGREES", "degrees", [](D& d, double v) { d.frame.Pitch = -v; }),
    number("PLANE BANK DEGREES", "degrees", [](D& d, double v) { d.frame.Bank = -v; }),
    integer("ENG COMBUSTION:2", "bool", engineBurning),
    integer("ENG COMBUSTION:3", "bool", engineBurning),
    integer("ENG COMBUSTION:4", "bool", engineBurning),
    number("TURB ENG N1:1", "percent", [](D& d, double v) { d.n1 = v; }),
}};

namespace {

// The widths must agree with what decodeVar reads for each type.
constexpr std::size_t blockSize() {
  std::size_t size = 0;
  for (const SimVar& v : kTelemetryVars) size += v.type == datum::kFloat64 ? 8 : v.type == datum::kInt32 ? 4 : 256;
  return size;
}
// Stops the build when the table changes size and the constant does not follow. Swapping two
// entries of equal width goes unnoticed here.
static_assert(blockSize() == kTelemetryBlockSize);

// Returns a part of the input without copying. For " AAL " the first kept index is 1 and the last
// 3, so the length is 3.
std::string_view trimSpace(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  // A blank text has no first character to keep, and substr would throw when given npos.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Reads variable I of the block, strictly in table order: each value's position depends on the
// ones before it.
template <std::size_t I>
[[gnu::always_inline]] inline void decodeVar(D& d, ZeroFillReader& r) {
  // A compile-time copy, so the branches below are chosen during compilation and the setter is a
  // known constant.
  constexpr SimVar v = kTelemetryVars[I];
  if constexpr (v.type == datum::kFloat64) {
    v.setNumber(d, r.F64());
  } else if constexpr (v.type == datum::kInt32) {
    v.setInteger(d, r.U32());
  } else {
    // Passes a view, leaving it to the setter whether the text is copied.
    v.setText(d, r.TextView(256));
  }
}

}  // namespace

double sunPitchForTimeOfDay(std::uint32_t timeOfDay) {
  // MSFS reports only a time-of-day class: 0 dawn, 1 day, 2 dusk, 3 night.
  if (timeOfDay == 1) return 45;
  if (timeOfDay == 3) return -30;
  // Dawn, dusk and unknown classes put the sun on the horizon. A missing value reads as 0 and ends
  // up here too.
  return 0;
}

// The values start after the object data header. A short payload is not an error: the first value
// that does not fit and all after it become zero or empty, and the derived fields are worked out
// from those.
sim::Frame frameFromObjectData(std::span<const std::uint8_t> payload) {
  PayloadReader reader(payload, kObjectDataHeaderSize);
  ZeroFillReader r(reader);

  sim::Frame f;
  // The moment of decoding on the local clock; the simulator's own times are separate fields.
  f.Timestamp = sim::Clock::now();
  // The fold below uses the comma operator, which evaluates left to right, so the reads follow the
  // table.
  D d{f};
  // Unrolled over the table at compile time so that every setter is a direct, inlined call.
  [&]<std::size_t... I>(std::index_sequence<I...>) { (decodeVar<I>(d, r), ...); }
  (std::make_index_sequence<kTelemetryVars.size()>{});

  // Either sign is enough: a combustion flag on one of the four engines, or engine 1 turning above
  // 15 percent N1. Exactly 15 does not count.
  f.EnginesRunning = d.engineBurning || d.n1 > 15.0;
  f.AircraftType = sim::pickAircraftType(d.atcType, d.atcModel);
  // Each part is trimmed on its own and joined without a space, so "AAL " and " 123" give
  // "AAL123". If both are blank, the callsign is empty.
  std::string callsign(trimSpace(d.airline));
  callsign += trimSpace(d.flightNumber);
  f.Callsign = std::move(callsign);
  // The body acceleration leaves gravity out (it reads 0 in steady flight); the load factor a pilot
  // feels adds one g to it.
  f.GForceNormal = 1 + f.AccelerationY / kStandardGravityFps2;
  return f;
}

}  // namespace vorna::simconnect
