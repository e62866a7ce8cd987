// Decoding the 41-variable telemetry block into a Frame.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <string_view>
#include <tuple>

#include "helpers.h"
#include "simconnect/telemetry.h"

namespace vorna::simconnect {
namespace {

using testing::telemetryPayload;
using testing::TelemetryValues;

// The block has no field markers, so sizes and order are the whole contract. The parts add up as
// 23 * 8 + 12 * 4 + 6 * 256 = 1768 bytes for 23 + 12 + 6 = 41 variables.
TEST(TelemetryDefinition, FortyOneVariablesIn1768Bytes) {
  std::size_t size = 0, floats = 0, ints = 0, texts = 0;
  for (const auto& v : kTelemetryVars) {
    if (v.type == datum::kFloat64) size += 8, ++floats;
    if (v.type == datum::kInt32) size += 4, ++ints;
    if (v.type == datum::kString256) {
      size += 256, ++texts;
      // Text variables are registered without units, so a unit on one of them is a mistake in the
      // table.
      EXPECT_TRUE(v.units.empty()) << v.name;
    }
  }
  EXPECT_EQ(size, 1768u);
  EXPECT_EQ(floats, 23u);
  EXPECT_EQ(ints, 12u);
  EXPECT_EQ(texts, 6u);
  // Fixed points at the start, inside and at the end of the table catch a reordering that leaves
  // the totals unchanged.
  EXPECT_EQ(kTelemetryVars.front().name, "PLANE LATITUDE");
  EXPECT_EQ(kTelemetryVars[32].name, "PLANE ALT ABOVE GROUND");
  EXPECT_EQ(kTelemetryVars.back().name, "TURB ENG N1:1");
}

// Every member of a frame the decoder can fill, for comparing two decoded frames.
auto decodedMembers(const sim::Frame& f) {
  // The tuple holds references, so the frame must outlive the comparison; a temporary frame inside
  // a single EXPECT does. A newly decoded member has to be listed here too, or the test below
  // reports its variable as reaching no member.
  return std::tie(f.Latitude, f.Longitude, f.Altitude, f.AltitudeAGL, f.IndicatedAirspeed, f.GroundSpeed,
                  f.VerticalSpeed, f.Heading, f.OnGround, f.OnRunway, f.Pitch, f.Bank, f.Visibility, f.InCloud,
                  f.ApproachType, f.ApproachFinal, f.TouchdownVerticalSpeed, f.TouchdownLat, f.TouchdownLon,
                  f.TouchdownHeading, f.TouchdownPitch, f.TouchdownBank, f.AccelerationY, f.GForceNormal,
                  f.AircraftType, f.AircraftModel, f.AircraftReg, f.Callsign, f.FlapPosition, f.GearPosition,
                  f.EnginesRunning, f.PushbackState, f.SimRate, f.SimZuluTime, f.SimLocalTime, f.SunPitch);
}

// The decoder walks the same table the adapter registers: each variable's value is read at the
// offset the table gives it and reaches the frame, and a block cut just before a variable leaves
// that variable unread. A variable inserted into the definition but not the decoder, or the other
// way round, fails here.
TEST(TelemetryDefinition, DecoderReadsEachVariableWhereTheTablePutsIt) {
  // The baseline with no variable set. It is a named object because the references into it are
  // used on every turn of the loop.
  const sim::Frame zero = frameFromObjectData(telemetryPayload({}).b);
  std::set<std::string_view> names;
  std::size_t offset = kObjectDataHeaderSize;
  for (const auto& var : kTelemetryVars) {
    // Values are supplied by name, so a name that occurs twice could not be told apart by the
    // test.
    EXPECT_TRUE(names.insert(var.name).second) << "registered twice: " << var.name;
    TelemetryValues v;
    if (var.type == datum::kString256) {
      v.text[std::string(var.name)] = "X";
    } else {
      // The value has to be large enough to show in the frame. An N1 of 1 would not, as engines
      // count as running only above 15, so the floating-point variables get 50.
      v.num[std::string(var.name)] = var.type == datum::kInt32 ? 1 : 50;
    }
    auto bytes = telemetryPayload(v).b;
    // Only this one variable differs from the baseline, so any difference in the frame must come
    // from it.
    EXPECT_NE(decodedMembers(frameFromObjectData(bytes)), decodedMembers(zero)) << var.name << " reaches no member";
    // Cuts the block right before this variable. Everything still present is zero, so a difference
    // now means the decoder looked for the value at an earlier offset.
    bytes.resize(offset);
    EXPECT_EQ(decodedMembers(frameFromObjectData(bytes)), decodedMembers(zero))
        << var.name << " read before its offset";
    offset += var.type == datum::kFloat64 ? 8 : var.type == datum::kInt32 ? 4 : 256;
  }
  // After the last variable the running offset must land exactly on the end of the block.
  EXPECT_EQ(offset, kObjectDataHeaderSize + kTelemetryBlockSize);
}

TEST(TelemetryDecode, EveryFieldLandsWhereItBelongs) {
  TelemetryValues v;
  // Mostly distinct values, so that two swapped fields show up. The touchdown position is given in
  // radians, but the touchdown heading, pitch and bank are in degrees.
  v.num = {{"PLANE LATITUDE", 47.5},
           {"PLANE LONGITUDE", -122.3},
           {"PLANE ALTITUDE", 433},
           {"AIRSPEED INDICATED", 142},
           {"VERTICAL SPEED", -650},
           {"GROUND VELOCITY", 138},
           {"PLANE HEADING DEGREES TRUE", 179},
           {"SIM ON GROUND", 0},
           {"ON ANY RUNWAY", 1},
           {"AMBIENT VISIBILITY", 9000},
           {"AMBIENT IN CLOUD", 1},
           {"GPS APPROACH APPROACH TYPE", 4},
           {"GPS APPROACH IS FINAL", 1},
           {"PLANE TOUCHDOWN NORMAL VELOCITY", 3.5},
           {"SIMULATION RATE", 2},
           {"ZULU TIME", 50400},
           {"LOCAL TIME", 21600},
           {"TIME OF DAY", 1},
           {"PLANE TOUCHDOWN LATITUDE", std::numbers::pi / 4},
           {"PLANE TOUCHDOWN LONGITUDE", -std::numbers::pi / 2},
           {"PLANE TOUCHDOWN HEADING DEGREES TRUE", 181},
           {"PLANE TOUCHDOWN PITCH DEGREES", -3},
           {"PLANE TOUCHDOWN BANK DEGREES", 1.5},
           {"ACCELERATION BODY Y", 12},
           {"PUSHBACK STATE", 3},
           {"PLANE ALT ABOVE GROUND", 48},
           {"TRAILING EDGE FLAPS LEFT PERCENT", 75},
           {"GEAR HANDLE POSITION", 1},
           {"PLANE PITCH DEGREES", -4.5},
           {"PLANE BANK DEGREES", 2}};
  v.text = {{"ATC TYPE", "Boeing"}, {"ATC MODEL", "B738"}, {"ATC ID", "N738VA "}, {"TITLE", " Boeing 737 "}};
  auto payload = telemetryPayload(v);
  // Checks the helper's payload first, since a block of the wrong length would make the checks
  // below meaningless.
  ASSERT_EQ(payload.b.size(), kObjectDataHeaderSize + kTelemetryBlockSize);
  sim::Frame f = frameFromObjectData(payload.b);
  EXPECT_EQ(f.Latitude, 47.5);
  EXPECT_EQ(f.Longitude, -122.3);
  EXPECT_EQ(f.Altitude, 433);
  EXPECT_EQ(f.IndicatedAirspeed, 142);
  EXPECT_EQ(f.VerticalSpeed, -650);
  EXPECT_EQ(f.GroundSpeed, 138);
  EXPECT_EQ(f.Heading, 179);
  // On the ground and on a runway get opposite values on purpose, so mixing up the two flags
  // fails.
  EXPECT_FALSE(f.OnGround);
  EXPECT_TRUE(f.OnRunway);
  EXPECT_EQ(f.Visibility, 9000);
  EXPECT_TRUE(f.InCloud);
  EXPECT_EQ(f.ApproachType, 4u);
  EXPECT_TRUE(f.ApproachFinal);
  EXPECT_EQ(f.TouchdownVerticalSpeed, 3.5);
  // The type comes from ATC MODEL; the ATC TYPE value, Boeing, must not end up here.
  EXPECT_EQ(f.AircraftType, "B738");
  EXPECT_EQ(f.AircraftReg, "N738VA ");  // registration and title are kept as the simulator gives them
  EXPECT_EQ(f.AircraftModel, " Boeing 737 ");
  EXPECT_EQ(f.SimRate, 2);
  EXPECT_EQ(f.SimZuluTime, 50400);
  EXPECT_EQ(f.SimLocalTime, 21600);
  EXPECT_EQ(f.SunPitch, 45);
  // Radians become degrees: pi / 4 is 45 and -pi / 2 is -90, with a tiny tolerance for rounding.
  EXPECT_NEAR(f.TouchdownLat, 45.0, 1e-12);
  EXPECT_NEAR(f.TouchdownLon, -90.0, 1e-12);
  EXPECT_EQ(f.TouchdownHeading, 181);
  EXPECT_EQ(f.TouchdownPitch, 3);  // nose up, as a pilot reads it
  EXPECT_EQ(f.TouchdownBank, -1.5);
  EXPECT_EQ(f.AccelerationY, 12);
  EXPECT_EQ(f.PushbackState, 3);
  EXPECT_EQ(f.AltitudeAGL, 48);
  // The simulator gives percent and the frame a fraction, so 75 becomes 0.75.
  EXPECT_DOUBLE_EQ(f.FlapPosition, 0.75);
  EXPECT_EQ(f.GearPosition, 1);
  // Pitch and bank change sign between simulator and frame, in flight as well as at touchdown:
  // -4.5 reads as 4.5 nose up.
  EXPECT_EQ(f.Pitch, 4.5);
  EXPECT_EQ(f.Bank, -2);  // left wing down
  // Body acceleration is in feet per second squared and is added to the 1 g of level flight: 12 /
  // 32.174 is about 0.37, so about 1.37 g.
  EXPECT_NEAR(f.GForceNormal, 1 + 12 / 32.174, 1e-9);
  // No combustion flag and no N1 were supplied, so the engines count as off.
  EXPECT_FALSE(f.EnginesRunning);
}

// Each part is trimmed before joining and nothing is put between them. Parts that hold only blanks
// leave an empty callsign, not a blank one.
TEST(TelemetryDecode, CallsignJoinsTrimmedAirlineAndFlightNumber) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"DLH ", " 123", "DLH123"}, {"", "123", "123"}, {"DLH", "", "DLH"}, {"  ", "  ", ""}};
  for (auto [airline, number, want] : cases) {
    TelemetryValues v;
    v.text = {{"ATC AIRLINE", airline}, {"ATC FLIGHT NUMBER", number}};
    EXPECT_EQ(frameFromObjectData(telemetryPayload(v).b).Callsign, want) << airline << "|" << number;
  }
}

TEST(TelemetryDecode, EnginesRunningRule) {
  // One burning engine is enough, whichever it is. Without combustion, N1 decides, and it must be
  // above 15: exactly 15.0 still counts as stopped.
  const std::pair<std::map<std::string, double>, bool> cases[] = {
      {{}, false},
      {{{"ENG COMBUSTION:1", 1}}, true},
      {{{"ENG COMBUSTION:3", 1}}, true},
      {{{"ENG COMBUSTION:4", 1}}, true},
      {{{"TURB ENG N1:1", 15.0}}, false},
      {{{"TURB ENG N1:1", 15.1}}, true},
  };
  for (const auto& [nums, want] : cases) {
    TelemetryValues v;
    v.num = nums;
    EXPECT_EQ(frameFromObjectData(telemetryPayload(v).b).EnginesRunning, want)
        << (nums.empty() ? "none" : nums.begin()->first);
  }
}

TEST(TelemetryDecode, TimeOfDayGivesSunPitch) {
  // Only 1 and 3 give a sun angle. The values 0 and 2 give 0, and so does one outside that range,
  // such as 7.
  const std::pair<double, double> cases[] = {{0, 0}, {1, 45}, {2, 0}, {3, -30}, {7, 0}};
  for (auto [tod, pitch] : cases) {
    TelemetryValues v;
    v.num = {{"TIME OF DAY", tod}};
    EXPECT_EQ(frameFromObjectData(telemetryPayload(v).b).SunPitch, pitch) << tod;
  }
}

TEST(TelemetryDecode, GearHandleAnyNonZeroIsDown) {
  TelemetryValues v;
  // A negative value tells a test for non-zero apart from a test for greater than zero.
  v.num = {{"GEAR HANDLE POSITION", -1}};
  EXPECT_EQ(frameFromObjectData(telemetryPayload(v).b).GearPosition, 1.0);
}

TEST(TelemetryDecode, TruncatedBlockReadsZerosAfterTheCut) {
  TelemetryValues v;
  // The heading is not a round number for a reason: 90.123 has no exact binary form, so the four
  // bytes that survive the cut are not zero. With 90 they would be, and a decoder that misread
  // them would go unnoticed.
  v.num = {{"PLANE LATITUDE", 47.5},
           {"PLANE LONGITUDE", -122.3},
           {"PLANE ALTITUDE", 433},
           {"AIRSPEED INDICATED", 140},
           {"VERTICAL SPEED", 100},
           {"GROUND VELOCITY", 130},
           {"PLANE HEADING DEGREES TRUE", 90.123},
           {"SIM ON GROUND", 1}};
  auto bytes = telemetryPayload(v).b;
  // Cut inside the heading (the seventh float): the 4 bytes left of it must not become "on ground".
  bytes.resize(kObjectDataHeaderSize + 6 * 8 + 4);
  sim::Frame f = frameFromObjectData(bytes);
  // The sixth float ends just before the cut and must come through whole.
  EXPECT_EQ(f.GroundSpeed, 130);
  // Half a number counts as missing: it reads as 0, not as a value built from the bytes that
  // remain.
  EXPECT_EQ(f.Heading, 0);
  EXPECT_FALSE(f.OnGround);
  EXPECT_EQ(f.AircraftType, "");
  // Nothing at all after the header.
  bytes.resize(10);
  f = frameFromObjectData(bytes);
  // The frame decoded before had latitude 47.5, so the 0 shows that nothing carries over from one
  // decode to the next.
  EXPECT_EQ(f.Latitude, 0);
}

}  // namespace
}  // namespace vorna::simconnect
