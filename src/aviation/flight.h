#pragma once
// The nested records of a recorded flight: phase changes and periodic samples, the detailed
// trail around takeoffs and landings with its named stretches, and the approaches flown.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/instant.h"
#include "core/json_io.h"

namespace vorna::aviation {

// One phase change, or one periodic sample (then the phase is the one at the sample).
struct PhaseRecord {
  std::int64_t Phase = 0;  // the stored phase number
  std::string PhaseName;
  Instant Timestamp{};
  double AltMSL = 0;  // feet
  double AltAGL = 0;  // feet
  double Speed = 0;   // indicated airspeed, knots
  double Heading = 0;
  double Latitude = 0;
  double Longitude = 0;
  double Flaps = 0;  // 0 retracted .. 1 full
  double Gear = 0;   // 0 up .. 1 down

  bool operator==(const PhaseRecord&) const = default;
};

// One sample of the detailed trail.
struct LandingPoint {
  Instant Timestamp{};
  double Latitude = 0;
  double Longitude = 0;
  double AltAGL = 0;  // feet
  double AltMSL = 0;  // feet
  double Speed = 0;   // indicated airspeed, knots
  double VS = 0;      // feet per minute, negative when descending
  double Heading = 0;
  bool OnGround = false;
  double Flaps = 0;
  double Gear = 0;

  bool operator==(const LandingPoint&) const = default;
};

// Segment types.
inline constexpr std::string_view kSegmentDepartureTakeoff = "departure_takeoff";
inline constexpr std::string_view kSegmentApproach = "approach";
inline constexpr std::string_view kSegmentLandingRollout = "landing_rollout";
inline constexpr std::string_view kSegmentTGTakeoff = "tg_takeoff";

// A named stretch [StartIdx, EndIdx) of the detailed trail.
struct TrailSegment {
  std::string Type;
  std::int64_t EventIdx = 0;  // the landing event the stretch belongs to, 0 for the first
  std::int64_t StartIdx = 0;
  std::int64_t EndIdx = 0;  // one past the last sample

  bool operator==(const TrailSegment&) const = default;
};

struct Approach {
  std::string Type;     // "GPS", "VOR", "NDB", "ILS", "LOC", ..., "UNKNOWN"
  std::string Airport;  // empty when unknown
  std::string Runway;   // empty when unknown

  bool operator==(const Approach&) const = default;
};

// The samples of the first segment of `type` and `eventIdx` that fits inside the trail; segments
// whose bounds do not fit are passed over. Empty when none fits. A view into `trail`.
std::span<const LandingPoint> segmentSlice(std::span<const TrailSegment> segments, std::span<const LandingPoint> trail,
                                           std::string_view type, std::int64_t eventIdx);

// segmentSlice for the highest event index among the segments of `type`.
std::span<const LandingPoint> lastSegmentSlice(std::span<const TrailSegment> segments,
                                               std::span<const LandingPoint> trail, std::string_view type);

void writeValue(json::Writer& w, const PhaseRecord& v);
void readValue(json::Reader& r, PhaseRecord& v);
void writeValue(json::Writer& w, const LandingPoint& v);
void readValue(json::Reader& r, LandingPoint& v);
void writeValue(json::Writer& w, const TrailSegment& v);
void readValue(json::Reader& r, TrailSegment& v);
void writeValue(json::Writer& w, const Approach& v);
void readValue(json::Reader& r, Approach& v);

}  // namespace vorna::aviation
