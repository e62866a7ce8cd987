// The X-Plane adapter against stand-ins for X-Plane's UDP interface and Web API.
#include <gtest/gtest.h>

#include <algorithm>

#include "helpers.h"
#include "xplane/adapter.h"
#include "xplane/datarefs.h"

namespace vorna::xplane::testing {
namespace {

using Frames = std::shared_ptr<sim::FrameQueue>;

struct AdapterTest : ::testing::Test {
  LogCapture logs;
  FakeXPlaneUDP udp;
  FakeWebAPI web;
  Context ctx;

  AdapterTest() {
    web.setBytes(std::string(kAcfICAO), "B738");
    web.setBytes(std::string(kAcfDescription), "Boeing 737-800 Vornalog Air", 260);
    web.setBytes(std::string(kAcfTailNum), "N738VA");
    web.setBytes(std::string(kAcfATCId), "VNA123");
    onGround();
  }
  ~AdapterTest() override { ctx.cancel(); }

  void onGround() {
    udp.set(kLatitude, 47.45f);
    udp.set(kLongitude, -122.31f);
    udp.set(kHeightAGL, 1.0f);
    udp.set(kOnGround, 1.0f);
    udp.set(kSimSpeedActual, 1.0f);
  }
  void atCruise() {
    udp.set(kHeightAGL, 10000.0f);
    udp.set(kOnGround, 0.0f);
  }

  AdapterOptions options() {
    AdapterOptions o;
    o.udpPort = udp.port();
    o.webAPIPort = web.port();
    o.staleAfter = std::chrono::milliseconds(400);
    o.resubscribeEvery = std::chrono::milliseconds(200);
    o.webAPITimeout = std::chrono::milliseconds(2000);
    o.firstIdentifyWait = std::chrono::milliseconds(1000);
    return o;
  }

  std::unique_ptr<XPlaneAdapter> connect(AdapterOptions o) {
    auto a = std::make_unique<XPlaneAdapter>("127.0.0.1", 1, o);
    auto r = a->Connect(ctx);
    EXPECT_TRUE(r) << r.error().text();
    return a;
  }

  static std::optional<sim::Frame> next(const Frames& q, std::chrono::milliseconds timeout = 3s) {
    Context waiting;
    return q->receiveFor(waiting, timeout);
  }

  // Gaps between consecutive frames, after dropping anything queued.
  static std::vector<double> gaps(const Frames& q, int count) {
    while (q->tryReceive()) {
    }
    std::vector<double> out;
    auto prev = next(q);
    for (int i = 0; i < count && prev; ++i) {
      auto f = next(q);
      if (!f) break;
      out.push_back(std::chrono::duration<double>(f->Timestamp - prev->Timestamp).count());
      prev = f;
    }
    return out;
  }
  static double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

TEST_F(AdapterTest, FramesCarryTheAircraftAndFollowTheHeightRate) {
  auto adapter = connect(options());
  EXPECT_EQ(adapter->Name(), "XP12");
  auto frames = adapter->Subscribe(ctx);
  ASSERT_TRUE(frames);
  auto f = next(*frames);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->AircraftType, "B738");
  EXPECT_EQ(f->AircraftReg, "N738VA");
  EXPECT_EQ(f->AircraftModel, "Boeing 737-800 Vornalog Air");
  EXPECT_EQ(f->Callsign, "VNA123");
  EXPECT_FLOAT_EQ(static_cast<float>(f->Latitude), 47.45f);
  EXPECT_TRUE(f->OnGround);
  EXPECT_TRUE(
      logs.contains("msg=\"aircraft info from X-Plane Web API\" callsign=VNA123 "
                    "description=\"Boeing 737-800 Vornalog Air\" icao=B738 tailnum=N738VA"))
      << logs.text();
  EXPECT_FALSE(adapter->IsDataStale());

  EXPECT_LT(median(gaps(*frames, 6)), 0.3) << "10 per second on the ground";
  atCruise();
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(median(gaps(*frames, 1)), 0.7) << "the base rate (1 per second) at cruise";
  EXPECT_EQ(web.listRequests.load(), 4) << "identified once, each id asked for once";
  ASSERT_TRUE(adapter->Close());
}

TEST_F(AdapterTest, CaptureModeGivesTenPerSecondAtCruise) {
  atCruise();
  auto adapter = connect(options());
  adapter->SetCaptureMode(true);
  auto frames = adapter->Subscribe(ctx);
  ASSERT_TRUE(frames);
  EXPECT_LT(median(gaps(*frames, 6)), 0.3);
}

TEST_F(AdapterTest, StaleDataPausesFramesWithOneWarningAndResumesWithOneInfo) {
  auto adapter = connect(options());
  auto frames = *adapter->Subscribe(ctx);
  ASSERT_TRUE(next(frames));
  udp.silence(true);
  ASSERT_TRUE(logs.waitFor("X-Plane data went stale")) << logs.text();
  EXPECT_TRUE(adapter->IsDataStale());
  while (frames->tryReceive()) {
  }
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(frames->size(), 0u) << "no frames while stale";
  EXPECT_GT(udp.requestsWithFrequency(1), 46) << "a silent X-Plane is asked again";

  udp.silence(false);
  ASSERT_TRUE(next(frames));
  ASSERT_TRUE(logs.waitFor("X-Plane data resumed"));
  EXPECT_FALSE(adapter->IsDataStale());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(logs.count("msg=\"X-Plane data went stale — pausing frame emission until UDP resumes\" threshold=400ms"), 1)
      << logs.text();
  EXPECT_EQ(logs.count("msg=\"X-Plane data resumed — emitting frames again\""), 1);
  EXPECT_FALSE(frames->closed()) << "stale data never ends the stream";
}

TEST_F(AdapterTest, AnXPlaneThatNeverAnswersGivesNoFramesUntilTheContextEnds) {
  udp.silence(true);
  auto adapter = connect(options());
  EXPECT_TRUE(adapter->IsDataStale());
  Context run = ctx.child();
  auto frames = *adapter->Subscribe(run);
  EXPECT_FALSE(next(frames, 700ms));
  EXPECT_FALSE(frames->closed());
  EXPECT_GT(udp.requestsWithFrequency(1), 46) << "subscriptions are sent again while nobody answers";
  run.cancel();
  Context waiting;
  EXPECT_FALSE(frames->receiveFor(waiting, 3s));
  EXPECT_TRUE(frames->drained());
}

TEST_F(AdapterTest, CloseCancelsTheSubscriptionsAndEndsTheStream) {
  auto adapter = connect(options());
  auto frames = *adapter->Subscribe(ctx);
  ASSERT_TRUE(next(frames));
  ASSERT_TRUE(adapter->Close());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(udp.requestsWithFrequency(0), 46);
  while (frames->tryReceive()) {
  }
  EXPECT_TRUE(frames->drained());
}

TEST_F(AdapterTest, AHangingWebAPINeverHoldsFramesBack) {
  web.valueHook = [this](const httplib::Request& req, httplib::Response& res) { return web.hang(req, res); };
  auto o = options();
  o.firstIdentifyWait = std::chrono::milliseconds(100);
  o.webAPITimeout = std::chrono::seconds(5);
  auto adapter = connect(o);
  auto frames = *adapter->Subscribe(ctx);
  auto g = gaps(*&frames, 5);
  ASSERT_EQ(g.size(), 5u);
  EXPECT_LT(median(g), 0.3);
  auto f = next(frames);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->AircraftType, "") << "not identified yet";
  web.release();
}

TEST_F(AdapterTest, IdentificationGivesUpAfterItsAttempts) {
  auto o = options();
  o.webAPIPort = 1;  // nothing listens there
  o.identifyAttempts = 3;
  auto adapter = connect(o);
  auto frames = *adapter->Subscribe(ctx);
  ASSERT_TRUE(logs.waitFor("giving up aircraft identification", 5s)) << logs.text();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(logs.count("msg=\"X-Plane Web API: giving up aircraft identification after 30 retries\""), 1);
  EXPECT_EQ(logs.count("X-Plane Web API not available for aircraft info"), 4) << "the first try and three retries";
  auto f = next(frames);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->AircraftType, "");
}

struct IdentityCase {
  const char* name;
  const char* icao;
  const char* description;
  const char* type;
};

class AdapterIdentity : public AdapterTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(AdapterIdentity, TypeFromXPlaneOrGuessedFromTheDescription) {
  web.setBytes(std::string(kAcfICAO), GetParam().icao);
  web.setBytes(std::string(kAcfDescription), GetParam().description, 260);
  auto adapter = connect(options());
  auto frames = *adapter->Subscribe(ctx);
  auto f = next(frames);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->AircraftType, GetParam().type);
  EXPECT_EQ(f->AircraftModel, GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdapterIdentity,
                         ::testing::Values(IdentityCase{"guessed", "", "Boeing 737 MAX 8", "B738"},
                                           IdentityCase{"xplane_wins", "A321", "Boeing 737 MAX 9", "A321"},
                                           IdentityCase{"no_guess", "", "Stinson L-5", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorna::xplane::testing
