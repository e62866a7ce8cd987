/*
 * Fixes which datarefs are requested over UDP and the slot each value is stored in. The client
 * sends a position in kDatarefs as the subscription index, rref::Values stores the answer at that
 * same position, and the frame code reads it back through the Dataref constants. Table and enum
 * are tied together by number alone, so moving a path means changing its constant too. The texts
 * at the end have no slot and so never appear in rref::Values.
 */
#pragma once
// The datarefs the connector subscribes to over UDP. X-Plane echoes the index of each
// subscription in its answers, so the position in this table is how a value is found again.

#include <array>
#include <cstddef>
#include <string_view>

namespace vorna::xplane {

// Also sizes the value array and bitset in rref::Values and bounds the subscribe and cancel loops.
// Raise it together with the table: too many paths for the count fail to compile, but too few
// leave empty paths at the end that would still be requested.
inline constexpr std::size_t kDatarefCount = 46;

// Index → dataref path. Indices 6 and 30 name the same dataref on purpose: older add-ons were
// read through either slot and X-Plane answers both.
inline constexpr std::array<std::string_view, kDatarefCount> kDatarefs = {
    "sim/flightmodel/position/latitude",                   // 0
    "sim/flightmodel/position/longitude",                  // 1
    "sim/flightmodel/position/elevation",                  // 2
    "sim/flightmodel/position/y_agl",                      // 3
    "sim/flightmodel/position/indicated_airspeed",         // 4
    "sim/flightmodel/position/groundspeed",                // 5
    "sim/flightmodel/position/vh_ind_fpm",                 // 6
    "sim/flightmodel/position/true_psi",                   // 7
    "sim/flightmodel/position/mag_psi",                    // 8
    "sim/flightmodel/position/true_theta",                 // 9
    "sim/flightmodel/position/true_phi",                   // 10
    "sim/flightmodel/failures/onground_any",               // 11
    "sim/weather/visibility_reported_m",                   // 12
    "sim/weather/is_in_cloud",                             // 13
    "sim/graphics/scenery/sun_pitch_degrees",              // 14
    "sim/time/paused",                                     // 15
    "sim/flightmodel/controls/parkbrake",                  // 16
    "sim/flightmodel2/controls/flap_handle_deploy_ratio",  // 17
    "sim/flightmodel2/gear/deploy_ratio[0]",               // 18
    "sim/time/zulu_time_sec",                              // 19
    "sim/time/local_time_sec",                             // 20
    "sim/weather/barometer_sealevel_inhg",                 // 21
    "sim/weather/temperature_ambient_c",                   // 22
    "sim/weather/wind_speed_kt[0]",                        // 23
    "sim/weather/wind_direction_degt[0]",                  // 24
    "sim/time/sim_speed_actual",                           // 25
    "sim/time/use_system_time",                            // 26
    "sim/time/total_running_time_sec",                     // 27
    "sim/time/hobbs_time",                                 // 28
    "sim/flightmodel/forces/g_nrml",                       // 29
    "sim/flightmodel/position/vh_ind_fpm",                 // 30
    "sim/flightmodel/engine/ENGN_running[0]",              // 31
    "sim/flightmodel2/gear/on_runway",                     // 32
    "sim/cockpit/radios/gps_dme_time_min",                 // 33
    "sim/cockpit/radios/nav1_CDI",                         // 34
    "sim/flightmodel2/misc/has_crashed",                   // 35
    "sim/flightmodel/engine/ENGN_N1_[0]",                  // 36
    "sim/cockpit2/controls/gear_handle_down",              // 37
    "sim/cockpit2/controls/flap_ratio",                    // 38
    "sim/cockpit2/engine/indicators/N1_percent[0]",        // 39
    "sim/flightmodel2/gear/deploy_ratio[1]",               // 40
    "sim/flightmodel2/gear/deploy_ratio[2]",               // 41
    "sim/cockpit/switches/gear_handle_status",             // 42
    "sim/aircraft/parts/acf_gear_retract",                 // 43
    "sim/flightmodel/controls/flaprat",                    // 44
    "sim/flightmodel2/wing/flap1_deg[0]",                  // 45
};

// Named slots of the table, for the code that reads the values.
enum Dataref : int {
  // The enum is unscoped so that its constants pass directly as the int index of Values::Get and
  // Client::GetFloat.
  kLatitude = 0,
  kLongitude = 1,
  // In metres; buildFrame converts this and kHeightAGL to feet.
  kElevation = 2,
  kHeightAGL = 3,
  kIndicatedAirspeed = 4,
  // In metres per second, unlike kIndicatedAirspeed, which buildFrame passes on without
  // conversion.
  kGroundSpeed = 5,
  // Reads slot 6; the duplicate in slot 30 has no constant.
  kVerticalSpeed = 6,
  kTrueHeading = 7,
  // Slot 8, the magnetic heading, is subscribed but has no name here, so the numbers jump from 7
  // to 9.
  kPitch = 9,
  kBank = 10,
  kOnGround = 11,
  kVisibility = 12,
  kInCloud = 13,
  kSunPitch = 14,
  kPaused = 15,
  // First choice for the flap position; kFlapRatio, kFlapRatioLegacy and kFlap1Degrees are tried
  // in that order while the result is still zero.
  kFlapHandleDeployRatio = 17,
  // First choice for the gear position. The other two gear slots were given 40 and 41, so the
  // three are not consecutive and cannot be reached by adding to this one.
  kGearDeployRatio0 = 18,
  kZuluTime = 19,
  kLocalTime = 20,
  // Used for the frame's rate only while kPaused is zero.
  kSimSpeedActual = 25,
  kGForceNormal = 29,
  // One of three signs of a running engine, with kEngineN1 and kN1Percent; each refers to element
  // 0 only.
  kEngineRunning0 = 31,
  kOnRunway = 32,
  kHasCrashed = 35,
  kEngineN1 = 36,
  kGearHandleDown = 37,
  kFlapRatio = 38,
  kN1Percent = 39,
  kGearDeployRatio1 = 40,
  kGearDeployRatio2 = 41,
  kGearHandleStatus = 42,
  // Zero means fixed gear, but a slot that has not arrived also reads as zero.
  kGearRetractable = 43,
  kFlapRatioLegacy = 44,
  // An angle in degrees, not a ratio like the other flap slots, so it has to be scaled before use.
  kFlap1Degrees = 45,
};

// Datarefs read through the Web API (texts the UDP interface cannot carry).
inline constexpr std::string_view kAcfICAO = "sim/aircraft/view/acf_ICAO";
inline constexpr std::string_view kAcfDescription = "sim/aircraft/view/acf_descrip";
inline constexpr std::string_view kAcfTailNum = "sim/aircraft/view/acf_tailnum";
inline constexpr std::string_view kAcfATCId = "sim/aircraft/view/acf_atcid";

}  // namespace vorna::xplane
