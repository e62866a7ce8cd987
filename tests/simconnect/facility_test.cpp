// Facility answers: decoding and the reassembly of one airport from several packets.
#include <gtest/gtest.h>

#include <optional>

#include "core/deadline.h"
#include "helpers.h"
#include "simconnect/facility.h"

namespace vorna::simconnect {
namespace {

using testing::Bytes;

// Builds the decoded form directly, without going through the framing code. The size still counts
// the 12-byte header, as it would on the wire.
RecvPacket packetOf(std::uint32_t id, const Bytes& payload) {
  RecvPacket p;
  p.Header = {static_cast<std::uint32_t>(12 + payload.b.size()), 5, id};
  p.Payload = payload.b;
  return p;
}

// Seven words, 28 bytes, precede the values. The tests vary the first, the request ID that picks
// the pending airport, and the fourth, the data type: 0 for an airport, 1 for a runway.
Bytes dataHeader(std::uint32_t request, std::uint32_t type) {
  Bytes b;
  b.U32(request).U32(900).U32(0).U32(type).U32(0).U32(0).U32(1);
  return b;
}

RecvPacket airportPacket(std::uint32_t request, double lat, double lon, double alt) {
  return packetOf(28, dataHeader(request, 0).F64(lat).F64(lon).F64(alt));
}

// The defaults describe runway 16R/34L: number 16 with designator 2, and number 34 with designator
// 1.
struct RunwayValues {
  double lat = 47.45, lon = -122.31, alt = 120;
  float heading = 180, length = 3600, width = 45;
  std::int32_t pn = 16, pd = 2, sn = 34, sd = 1, pthr = 150, sthr = 0, surface = 4;
};

// Values carry no names, so the order and widths here must follow the registered field list: three
// doubles, three floats and seven integers, 24 + 12 + 28 = 64 bytes after the header.
RecvPacket runwayPacket(std::uint32_t request, const RunwayValues& v) {
  Bytes b = dataHeader(request, 1);
  b.F64(v.lat).F64(v.lon).F64(v.alt).F32(v.heading).F32(v.length).F32(v.width);
  for (auto i : {v.pn, v.pd, v.sn, v.sd, v.pthr, v.sthr, v.surface}) b.U32(static_cast<std::uint32_t>(i));
  return packetOf(28, b);
}

RecvPacket endPacket(std::uint32_t request) { return packetOf(29, Bytes().U32(request)); }

TEST(FacilityFields, RegisteredInOrderWithMarkers) {
  // Three airport values, thirteen runway values and four open and close markers make 20.
  ASSERT_EQ(kFacilityFields.size(), 20u);
  EXPECT_EQ(kFacilityFields.front().Name, "OPEN AIRPORT");
  // Markers only structure the definition and have no value in a packet: airportPacket starts
  // directly with the latitude.
  EXPECT_TRUE(kFacilityFields.front().Skip);
  EXPECT_EQ(kFacilityFields[4].Name, "OPEN RUNWAY");
  EXPECT_EQ(kFacilityFields[8].Name, "HEADING");
  EXPECT_EQ(kFacilityFields[8].Type, FieldType::Float32);
  EXPECT_EQ(kFacilityFields[17].Name, "SURFACE");
  EXPECT_EQ(kFacilityFields[18].Name, "CLOSE RUNWAY");
  EXPECT_EQ(kFacilityFields[19].Name, "CLOSE AIRPORT");
}

TEST(FacilityReassembler, AirportWithTwoRunwaysInArrivalOrder) {
  FacilityReassembler fr;
  // Registering comes first, because data for an unknown request is dropped.
  auto done = fr.Register(1, "KSEA");
  fr.OnData(airportPacket(1, 47.449, -122.309, 131.1));
  RunwayValues a, b;
  b.pn = 9;
  b.pd = 1;
  b.sn = 27;
  b.sd = 0;
  b.pthr = 150;
  fr.OnData(runwayPacket(1, a));
  fr.OnData(runwayPacket(1, b));
  fr.OnEnd(endPacket(1));
  // OnEnd has already delivered the airport on this thread, so Wait finds it ready.
  auto apt = fr.Wait(Context(), 1, done);
  ASSERT_TRUE(apt) << apt.error().Text();
  EXPECT_EQ(apt->ICAO, "KSEA");
  EXPECT_DOUBLE_EQ(apt->Lat, 47.449);
  EXPECT_DOUBLE_EQ(apt->Lon, -122.309);
  EXPECT_DOUBLE_EQ(apt->AltM, 131.1);
  ASSERT_EQ(apt->Runways.size(), 2u);
  const auto& r0 = apt->Runways[0];
  EXPECT_EQ(r0.PrimaryIdent(), "16R");
  EXPECT_EQ(r0.SecondaryIdent(), "34L");
  // Sent as a 32-bit float and stored as a double; 180 is exact in both, so strict comparison
  // works.
  EXPECT_DOUBLE_EQ(r0.HeadingDegT, 180.0);
  EXPECT_DOUBLE_EQ(r0.LengthM, 3600.0);
  EXPECT_DOUBLE_EQ(r0.WidthM, 45.0);
  EXPECT_DOUBLE_EQ(r0.Altitude, 120.0);
  EXPECT_EQ(r0.Surface, 4);
  // Number 9 is padded to two digits and designator 1 becomes L. The other end, 27 with designator
  // 0, gets no letter.
  EXPECT_EQ(apt->Runways[1].PrimaryIdent(), "09L");
  EXPECT_EQ(apt->Runways[1].SecondaryIdent(), "27");
  EXPECT_DOUBLE_EQ(apt->Runways[1].PrimaryThresholdLengthM, 150.0);
  // A completed request leaves the pending table.
  EXPECT_EQ(fr.PendingCount(), 0u);
}

TEST(FacilityReassembler, EndWithoutDataGivesBareAirport) {
  FacilityReassembler fr;
  auto done = fr.Register(4, "ZZZZ");
  fr.OnEnd(endPacket(4));
  auto apt = fr.Wait(Context(), 4, done);
  ASSERT_TRUE(apt);
  // The name comes from Register, since no airport packet arrived to fill in anything else.
  EXPECT_EQ(apt->ICAO, "ZZZZ");
  EXPECT_EQ(apt->Lat, 0);
  EXPECT_TRUE(apt->Runways.empty());
}

TEST(FacilityReassembler, ShortAndForeignPacketsAreHarmless) {
  FacilityReassembler fr;
  auto done = fr.Register(2, "KBFI");
  fr.OnData(packetOf(28, Bytes().U32(2).U32(1)));                       // header cut short: ignored
  fr.OnData(packetOf(28, dataHeader(2, 7).F64(1.0)));                   // unknown data type: ignored
  fr.OnData(airportPacket(99, 1, 2, 3));                                // another request: ignored
  fr.OnData(packetOf(28, dataHeader(2, 0).F64(47.5).U32(0x12345678)));  // cut inside LONGITUDE
  // A runway cut inside its ALTITUDE: it and the rest read as zero, not the leftover bytes as HEADING.
  fr.OnData(packetOf(28, dataHeader(2, 1).F64(1).F64(2).U32(0x41200000)));
  fr.OnEnd(packetOf(29, Bytes()));  // end without id: ignored
  fr.OnEnd(endPacket(2));
  auto apt = fr.Wait(Context(), 2, done);
  ASSERT_TRUE(apt);
  // The latitude was complete before the cut, so it is kept; only the cut field and those after it
  // read as zero.
  EXPECT_DOUBLE_EQ(apt->Lat, 47.5);
  EXPECT_EQ(apt->Lon, 0);
  EXPECT_EQ(apt->AltM, 0);
  ASSERT_EQ(apt->Runways.size(), 1u);
  EXPECT_EQ(apt->Runways[0].Longitude, 2);
  EXPECT_EQ(apt->Runways[0].Altitude, 0);
  // The leftover word 0x41200000 is 10.0 as a float, so a decoder that skipped the cut ALTITUDE
  // and read on would report a heading of 10 here.
  EXPECT_EQ(apt->Runways[0].HeadingDegT, 0);
  EXPECT_EQ(apt->Runways[0].LengthM, 0);
  EXPECT_EQ(apt->Runways[0].PrimaryNumber, 0);
}

TEST(FacilityReassembler, TimeoutCancelsAndLatePacketsFindNothing) {
  FacilityReassembler fr;
  auto done = fr.Register(3, "KPDX");
  Context ctx;
  // The context is captured by value, yet the cancel reaches the waiting call: copies share one
  // state.
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ctx.Cancel();
  });
  auto r = fr.Wait(ctx, 3, done);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "simconnect: facility request timed out: context canceled");
  // Wait removes the request when it gives up, which is why the packets sent below find nothing to
  // complete.
  EXPECT_EQ(fr.PendingCount(), 0u);
  fr.OnData(airportPacket(3, 1, 2, 3));
  fr.OnEnd(endPacket(3));
  EXPECT_EQ(done->size(), 0u);
}

TEST(FacilityReassembler, TimeoutSaysWhetherTheDeadlinePassedOrTheLookupWasCancelled) {
  struct {
    bool deadline;
    const char* text;
  } cases[] = {{true, "simconnect: facility request timed out: context deadline exceeded"},
               {false, "simconnect: facility request timed out: context canceled"}};
  for (const auto& c : cases) {
    FacilityReassembler fr;
    auto done = fr.Register(4, "KPDX");
    Context parent;
    // Optional, because only one case has a deadline; declared outside the if so that it lives
    // through the wait.
    std::optional<DeadlineContext> deadline;
    if (c.deadline) deadline.emplace(parent, std::chrono::milliseconds(30));
    // Wait gets a child in both cases, so the cause has to pass down from the parent and stay
    // distinguishable there.
    Context ctx = c.deadline ? deadline->Ctx().Child() : parent.Child();
    // In the deadline case this thread only sleeps and cancels nothing, so the deadline alone can
    // end the wait.
    std::jthread canceller([parent, cancel = !c.deadline] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (cancel) parent.Cancel();
    });
    auto r = fr.Wait(ctx, 4, done);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.text);
  }
}

TEST(FacilityReassembler, ClosedIgnoresEverything) {
  FacilityReassembler fr;
  auto done = fr.Register(5, "KOAK");
  fr.Close();
  fr.OnEnd(endPacket(5));
  EXPECT_EQ(done->size(), 0u);
  // Close does not clear the table: the request stays listed, but its end packet no longer
  // delivers a result.
  EXPECT_EQ(fr.PendingCount(), 1u);
}

TEST(FacilityReassembler, ReRegisteringReplacesThePendingRequest) {
  FacilityReassembler fr;
  auto first = fr.Register(6, "KSEA");
  auto second = fr.Register(6, "KBFI");
  fr.OnEnd(endPacket(6));
  // The replaced caller gets no result on its channel; only the latest registration is answered.
  EXPECT_EQ(first->size(), 0u);
  auto r = second->TryReceive();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->apt.ICAO, "KBFI");
}

TEST(RunwayIdent, Formatting) {
  // Designators 1 to 4 give L, R, C and W; 0 and 5 add no letter. Number 0 still yields two
  // digits.
  const std::tuple<int, int, const char*> cases[] = {{9, 1, "09L"},  {27, 0, "27"}, {16, 2, "16R"}, {1, 3, "01C"},
                                                     {36, 4, "36W"}, {18, 5, "18"}, {0, 0, "00"}};
  for (auto [n, d, want] : cases) EXPECT_EQ(formatRunwayIdent(n, d), want) << n << "/" << d;
}

TEST(FacilityJson, KeysAreFieldNames) {
  AirportFacility a;
  a.ICAO = "KSEA";
  a.Runways.emplace_back();
  nlohmann::ordered_json j = a;
  // The ordered JSON type keeps insertion order, so this checks the first key written. A sorted
  // object would put AltM before ICAO.
  EXPECT_EQ(j.begin().key(), "ICAO");
  EXPECT_TRUE(j["Runways"][0].contains("PrimaryThresholdLengthM"));
  // Pins the number of keys, so adding or dropping a runway field in the output fails here.
  EXPECT_EQ(j["Runways"][0].size(), 16u);
}

}  // namespace
}  // namespace vorna::simconnect
