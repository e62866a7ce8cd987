// The X-Plane adapter against the fakesim program's X-Plane mode (a real process on loopback).
#include <gtest/gtest.h>

#include "emulator_process.h"
#include "helpers.h"
#include "xplane/adapter.h"

namespace vorna::xplane::testing {
namespace {

struct LinkTest : ::testing::Test {
  LogCapture logs;
  Context ctx;
  // The adapter is a local of each test, so it is already gone when this runs; the context is
  // cancelled while logs and ctx still exist.
  ~LinkTest() override { ctx.Cancel(); }

  static AdapterOptions Options(const EmulatorProcess& xp) {
    AdapterOptions o;
    o.udpPort = static_cast<std::uint16_t>(xp.UdpPort());
    o.webAPIPort = static_cast<std::uint16_t>(xp.WebPort());
    // Short times keep the tests quick. Resubscribing at half the stale limit means a new request
    // goes out soon after the data stops.
    o.staleAfter = std::chrono::milliseconds(600);
    o.resubscribeEvery = std::chrono::milliseconds(300);
    return o;
  }
  std::unique_ptr<XPlaneAdapter> Connect(const AdapterOptions& o) {
    auto a = std::make_unique<XPlaneAdapter>("127.0.0.1", 1, o);
    auto r = a->Connect(ctx);
    // An ASSERT cannot be used here because it returns without a value, and this function has to
    // return the adapter.
    EXPECT_TRUE(r) << r.error().Text();
    return a;
  }
  static std::optional<sim::Frame> Next(const std::shared_ptr<sim::FrameQueue>& q, std::chrono::seconds timeout = 5s) {
    // This context is never cancelled, so the wait ends through a frame, the queue or the timeout.
    Context waiting;
    return q->ReceiveFor(waiting, timeout);
  }
};

TEST_F(LinkTest, FramesFollowTheProfileWithTheAircraftsIdentity) {
  EmulatorProcess xp({"-from", "KSEA", "-aircraft", "B738"});
  auto adapter = Connect(Options(xp));
  auto frames = *adapter->Subscribe(ctx);
  auto f = Next(frames);
  ASSERT_TRUE(f) << logs.Text();
  EXPECT_EQ(f->AircraftType, "B738");
  EXPECT_EQ(f->AircraftReg, "N738VA");
  EXPECT_EQ(f->AircraftModel, "Boeing 737-800 Vornalog Air");
  EXPECT_EQ(f->Callsign, "VNA123");
  EXPECT_NEAR(f->Latitude, 47.45, 0.05) << "at Seattle-Tacoma";
  EXPECT_NEAR(f->Longitude, -122.31, 0.05);
  EXPECT_TRUE(f->OnGround);
  EXPECT_EQ(f->GearPosition, 1);
  EXPECT_EQ(f->SimRate, 1);
  EXPECT_TRUE(f->SimRunning);
  EXPECT_FALSE(f->IsPaused);
  // On the ground frames come at 10 per second.
  int count = 0;
  auto end = std::chrono::steady_clock::now() + 1s;
  // At the nominal rate about ten frames arrive in this second; asking for five leaves room for a
  // slow machine.
  while (std::chrono::steady_clock::now() < end)
    if (Next(frames, 1s)) ++count;
  EXPECT_GE(count, 5);
  ASSERT_TRUE(adapter->Close());
}

TEST_F(LinkTest, TheTypeIsGuessedWhenXPlaneGivesNone) {
  // The empty -acf-icao value leaves only the description to go by, so the expected type comes
  // from the same guess table that frames_test.cpp checks.
  EmulatorProcess xp({"-acf-icao=", "-acf-descrip", "Boeing 737 MAX 9"});
  auto adapter = Connect(Options(xp));
  auto frames = *adapter->Subscribe(ctx);
  auto f = Next(frames);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->AircraftType, "B38M");
  EXPECT_EQ(f->AircraftModel, "Boeing 737 MAX 9");
}

TEST_F(LinkTest, UdpSilencePausesAndResumesTheFrames) {
  // The silence of 1.5 s is well above the 600 ms stale limit, so the adapter must report it
  // before the data returns.
  EmulatorProcess xp({"-udp-silent-at", "1.5", "-udp-silent-for", "1.5"});
  auto adapter = Connect(Options(xp));
  auto frames = *adapter->Subscribe(ctx);
  ASSERT_TRUE(Next(frames));
  ASSERT_TRUE(logs.WaitFor("X-Plane data went stale", 5s)) << logs.Text();
  ASSERT_TRUE(logs.WaitFor("X-Plane data resumed", 5s)) << logs.Text();
  ASSERT_TRUE(Next(frames));
  // One message per change is expected, not one for each check made during the silence.
  EXPECT_EQ(logs.Count("X-Plane data went stale"), 1);
  EXPECT_EQ(logs.Count("X-Plane data resumed"), 1);
}

TEST_F(LinkTest, XPlaneSwitchedOffAndOnAgainIsFollowed) {
  auto xp = std::make_unique<EmulatorProcess>();
  // The adapter keeps the ports it was given, so the second process has to come up on the same
  // two.
  const int udp = xp->UdpPort(), web = xp->WebPort();
  auto adapter = Connect(Options(*xp));
  auto frames = *adapter->Subscribe(ctx);
  ASSERT_TRUE(Next(frames));
  xp->Kill();
  ASSERT_TRUE(logs.WaitFor("X-Plane data went stale", 5s)) << logs.Text();
  EXPECT_FALSE(frames->Closed()) << "a quit X-Plane is stale data, not the end of the stream";

  // The new process is constructed before the assignment destroys the old object, so Kill() must
  // already have freed both ports. The new process knows nothing of the earlier subscription, and
  // data resumes only after the adapter has subscribed again.
  xp = std::make_unique<EmulatorProcess>(std::vector<std::string>{}, udp, web);
  ASSERT_TRUE(logs.WaitFor("X-Plane data resumed", 5s)) << logs.Text();
  // Empties the queue so that frames left from before are not mistaken for the stream of the new
  // process.
  while (frames->TryReceive()) {
  }
  auto f = Next(frames);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->AircraftReg, "N738VA");
}

TEST_F(LinkTest, QuittingXPlaneLeavesTheStreamOpenAndStale) {
  EmulatorProcess xp({"-quit-at", "8", "-speedup", "4"});
  auto adapter = Connect(Options(xp));
  auto frames = *adapter->Subscribe(ctx);
  ASSERT_TRUE(Next(frames));
  ASSERT_TRUE(logs.WaitFor("X-Plane data went stale", 8s)) << logs.Text();
  EXPECT_TRUE(adapter->IsDataStale());
  EXPECT_FALSE(frames->Closed());
  // Nothing kills the process here; it has to end by itself within the wait.
  EXPECT_TRUE(xp.process().Wait(5s).has_value()) << "fakesim ends when its X-Plane quits";
}

}  // namespace
}  // namespace vorna::xplane::testing
