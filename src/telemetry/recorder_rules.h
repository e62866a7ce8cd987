#pragma once
// The recorder's fixed rules, as pure functions: which frames are usable, how often each kind of
// sample is taken in each phase, how stored values are rounded, and the small lookup tables.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "aviation/flight.h"
#include "core/instant.h"
#include "sim/frame.h"
#include "telemetry/phase.h"

namespace vorna::telemetry {

// Rounding of stored values, halves away from zero.
double roundAlt(double ft);        // 0.1
double roundVS(double fpm);        // 0.1
double roundSpeed(double kt);      // 0.01
double roundControl(double frac);  // 0.01
double roundLatLon(double deg);    // 0.0000001
double roundHours(double h);       // 0.1, half up
double roundTo(double x, double step);

// A frame at exactly (0, 0) carries no position; one in the air at IAS < 30 and GS < 10 is a
// simulator still loading or sliding into place. Neither tells anything about a flight.
bool isInvalidFrame(const sim::Frame& f);

// Elapsed frame time between two map-trail points and between two telemetry samples.
std::chrono::milliseconds trailSampleInterval(Phase p);
std::chrono::milliseconds telemetrySampleInterval(Phase p);

// A sample is due when none was taken yet, the interval has passed, or the clock went back.
bool sampleDue(Instant last, Instant now, std::chrono::nanoseconds interval);

// Near the ground, or low with gear or flaps out, or rolling on the ground: where the detailed
// trail is kept.
bool inDetailedTrailZone(const sim::Frame& f);
// 0.1 s on the ground while rolling, 0.2 s otherwise.
std::chrono::milliseconds detailedTrailInterval(const sim::Frame& f);

// Load factor in g: the simulator's normal load factor when it reports one, else derived from
// the body vertical acceleration, else 0.
double loadFactor(const sim::Frame& f);

// The simulator reports where the last touchdown was (X-Plane does not). A latitude of 0, or a
// position that is not one, counts as no report.
bool reportsTouchdownPosition(const sim::Frame& f);

// Approach type names by the simulator's GPS approach type code; "UNKNOWN" outside the table.
std::string_view approachTypeText(std::uint32_t code);

// "IFR" for airliner type codes, "VFR" for everything else.
std::string_view inferFlightRules(std::string_view icaoCode);

// The stored forms of a frame, rounded.
aviation::LandingPoint landingPointFrom(const sim::Frame& f);
aviation::PhaseRecord phaseRecordFrom(Phase p, Instant t, const sim::Frame& f);

}  // namespace vorna::telemetry
