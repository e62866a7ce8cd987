// The X-Plane adapter against stand-ins for X-Plane's UDP interface and Web API.
#include <gtest/gtest.h>

#include <algorithm>

#include "helpers.h"
#include "xplane/adapter.h"
#include "xplane/datarefs.h"

namespace vorna::xplane::testing {
namespace {

using Frames = std::shared_ptr<sim::FrameQueue>;

// Each test gets fresh fakes on their own ports, a log capture and a context. The destructor body
// cancels ctx before the members are destroyed, so work started under ctx is told to stop while
// the fakes and the log capture still exist.
struct AdapterTest : ::testing::Test {
  LogCapture logs;
  FakeXPlaneUDP udp;
  FakeWebAPI web;
  Context ctx;

  // The aircraft's texts must be in place before Connect, since identification may read them at
  // once. Tests that need other values overwrite them before connecting.
  AdapterTest() {
    web.SetBytes(std::string(kAcfICAO), "B738");
    web.SetBytes(std::string(kAcfDescription), "Boeing 737-800 Vornalog Air", 260);
    web.SetBytes(std::string(kAcfTailNum), "N738VA");
    web.SetBytes(std::string(kAcfATCId), "VNA123");
    OnGround();
  }
  ~AdapterTest() override { ctx.Cancel(); }

  void OnGround() {
    udp.Set(kLatitude, 47.45f);
    udp.Set(kLongitude, -122.31f);
    udp.Set(kHeightAGL, 1.0f);
    udp.Set(kOnGround, 1.0f);
    udp.Set(kSimSpeedActual, 1.0f);
  }
  // Changes only height and ground flag; position and simulator speed stay as OnGround set them.
  void AtCruise() {
    udp.Set(kHeightAGL, 10000.0f);
    udp.Set(kOnGround, 0.0f);
  }

  // Times are cut short so that staleness and renewed subscriptions show within a test: a silence
  // of 600 ms passes the 400 ms stale limit and spans several 200 ms resubscribe periods.
  AdapterOptions Options() {
    AdapterOptions o;
    o.udpPort = udp.Port();
    o.webAPIPort = web.Port();
    o.staleAfter = std::chrono::milliseconds(400);
    o.resubscribeEvery = std::chrono::milliseconds(200);
    o.webAPITimeout = std::chrono::milliseconds(2000);
    o.firstIdentifyWait = std::chrono::milliseconds(1000);
    return o;
  }

  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only return from a void function.
  // The adapter is handed back even when connecting failed.
  std::unique_ptr<XPlaneAdapter> Connect(AdapterOptions o) {
    auto a = std::make_unique<XPlaneAdapter>("127.0.0.1", 1, o);
    auto r = a->Connect(ctx);
    EXPECT_TRUE(r) << r.error().Text();
    return a;
  }

  static std::optional<sim::Frame> Next(const Frames& q, std::chrono::milliseconds timeout = 3s) {
    Context waiting;
    return q->ReceiveFor(waiting, timeout);
  }

  // Gaps between consecutive frames, after dropping anything queued.
  static std::vector<double> Gaps(const Frames& q, int count) {
    // Frames queued earlier may carry the rate from before a change of height or mode, so they
    // must not count.
    while (q->TryReceive()) {
    }
    std::vector<double> out;
    auto prev = Next(q);
    // n gaps need n + 1 frames. A wait that times out ends the list early, so the result can be
    // shorter than asked for.
    for (int i = 0; i < count && prev; ++i) {
      auto f = Next(q);
      if (!f) break;
      out.push_back(std::chrono::duration<double>(f->Timestamp - prev->Timestamp).count());
      prev = f;
    }
    return out;
  }
  // The median keeps one late frame from failing a rate check. With six gaps it is v[3], the
  // fourth smallest.
  static double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

TEST_F(AdapterTest, FramesCarryTheAircraftAndFollowTheHeightRate) {
  auto adapter = Connect(Options());
  EXPECT_EQ(adapter->Name(), "XP12");
  auto frames = adapter->Subscribe(ctx);
  ASSERT_TRUE(frames);
  auto f = Next(*frames);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->AircraftType, "B738");
  EXPECT_EQ(f->AircraftReg, "N738VA");
  EXPECT_EQ(f->AircraftModel, "Boeing 737-800 Vornalog Air");
  EXPECT_EQ(f->Callsign, "VNA123");
  EXPECT_FLOAT_EQ(static_cast<float>(f->Latitude), 47.45f);
  EXPECT_TRUE(f->OnGround);
  EXPECT_TRUE(
      logs.Contains("msg=\"aircraft info from X-Plane Web API\" callsign=VNA123 "
                    "description=\"Boeing 737-800 Vornalog Air\" icao=B738 tailnum=N738VA"))
      << logs.Text();
  EXPECT_FALSE(adapter->IsDataStale());

  EXPECT_LT(Median(Gaps(*frames, 6)), 0.3) << "10 per second on the ground";
  AtCruise();
  // Lets the cruise height reach the adapter first; with a single gap measured next, one leftover
  // ground-rate frame would decide the result.
  std::this_thread::sleep_for(300ms);
  EXPECT_GT(Median(Gaps(*frames, 1)), 0.7) << "the base rate (1 per second) at cruise";
  // Four lookups match the four texts the fixture's constructor sets.
  EXPECT_EQ(web.listRequests.load(), 4) << "identified once, each id asked for once";
  ASSERT_TRUE(adapter->Close());
}

TEST_F(AdapterTest, CaptureModeGivesTenPerSecondAtCruise) {
  // At cruise the base rate would give gaps of about 1 s, so a median under 0.3 can only come from
  // capture mode.
  AtCruise();
  auto adapter = Connect(Options());
  adapter->SetCaptureMode(true);
  auto frames = adapter->Subscribe(ctx);
  ASSERT_TRUE(frames);
  EXPECT_LT(Median(Gaps(*frames, 6)), 0.3);
}

TEST_F(AdapterTest, StaleDataPausesFramesWithOneWarningAndResumesWithOneInfo) {
  auto adapter = Connect(Options());
  auto frames = *adapter->Subscribe(ctx);
  ASSERT_TRUE(Next(frames));
  udp.Silence(true);
  ASSERT_TRUE(logs.WaitFor("X-Plane data went stale")) << logs.Text();
  EXPECT_TRUE(adapter->IsDataStale());
  // Frames sent before the silence was noticed may still be queued; without this the size check
  // below would count them.
  while (frames->TryReceive()) {
  }
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(frames->size(), 0u) << "no frames while stale";
  // One full round is 46 subscriptions, the number cancelled on Close, so a higher count means a
  // second round has begun.
  EXPECT_GT(udp.RequestsWithFrequency(1), 46) << "a silent X-Plane is asked again";

  udp.Silence(false);
  ASSERT_TRUE(Next(frames));
  ASSERT_TRUE(logs.WaitFor("X-Plane data resumed"));
  EXPECT_FALSE(adapter->IsDataStale());
  // Leaves time for a repeated message to appear before the exact counts are taken.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(logs.Count("msg=\"X-Plane data went stale — pausing frame emission until UDP resumes\" threshold=400ms"), 1)
      << logs.Text();
  EXPECT_EQ(logs.Count("msg=\"X-Plane data resumed — emitting frames again\""), 1);
  EXPECT_FALSE(frames->Closed()) << "stale data never ends the stream";
}

TEST_F(AdapterTest, AnXPlaneThatNeverAnswersGivesNoFramesUntilTheContextEnds) {
  udp.Silence(true);
  auto adapter = Connect(Options());
  EXPECT_TRUE(adapter->IsDataStale());
  // A child context lets the test end this one stream without cancelling the fixture's ctx.
  Context run = ctx.Child();
  auto frames = *adapter->Subscribe(run);
  EXPECT_FALSE(Next(frames, 700ms));
  EXPECT_FALSE(frames->Closed());
  EXPECT_GT(udp.RequestsWithFrequency(1), 46) << "subscriptions are sent again while nobody answers";
  run.Cancel();
  Context waiting;
  // An empty result could also be the 3 s timeout; the Drained check tells an ended stream from a
  // quiet one.
  EXPECT_FALSE(frames->ReceiveFor(waiting, 3s));
  EXPECT_TRUE(frames->Drained());
}

TEST_F(AdapterTest, CloseCancelsTheSubscriptionsAndEndsTheStream) {
  auto adapter = Connect(Options());
  auto frames = *adapter->Subscribe(ctx);
  ASSERT_TRUE(Next(frames));
  ASSERT_TRUE(adapter->Close());
  // The cancellations travel by UDP, so the fake needs a moment to receive them before they are
  // counted.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(udp.RequestsWithFrequency(0), 46);
  // Frames queued before Close can still be read and must be taken out before the stream counts as
  // drained.
  while (frames->TryReceive()) {
  }
  EXPECT_TRUE(frames->Drained());
}

TEST_F(AdapterTest, AHangingWebAPINeverHoldsFramesBack) {
  web.valueHook = [this](const httplib::Request& req, httplib::Response& res) { return web.Hang(req, res); };
  auto o = Options();
  // The first wait is far shorter than the 5 s request timeout, so the five gaps, about half a
  // second in all, are measured while the request still hangs.
  o.firstIdentifyWait = std::chrono::milliseconds(100);
  o.webAPITimeout = std::chrono::seconds(5);
  auto adapter = Connect(o);
  auto frames = *adapter->Subscribe(ctx);
  auto g = Gaps(*&frames, 5);
  ASSERT_EQ(g.size(), 5u);
  EXPECT_LT(Median(g), 0.3);
  auto f = Next(frames);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->AircraftType, "") << "not identified yet";
  // Lets the held request finish before the adapter and the fake server are torn down.
  web.Release();
}

TEST_F(AdapterTest, IdentificationGivesUpAfterItsAttempts) {
  auto o = Options();
  o.webAPIPort = 1;  // nothing listens there
  o.identifyAttempts = 3;
  auto adapter = Connect(o);
  auto frames = *adapter->Subscribe(ctx);
  ASSERT_TRUE(logs.WaitFor("giving up aircraft identification", 5s)) << logs.Text();
  // A further attempt after giving up would show in the counts below.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(logs.Count("msg=\"X-Plane Web API: giving up aircraft identification after 30 retries\""), 1);
  EXPECT_EQ(logs.Count("X-Plane Web API not available for aircraft info"), 4) << "the first try and three retries";
  auto f = Next(frames);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->AircraftType, "");
}

struct IdentityCase {
  const char* name;
  const char* icao;
  const char* description;
  const char* type;
};

// AdapterTest brings the fakes and helpers, WithParamInterface brings GetParam.
class AdapterIdentity : public AdapterTest, public ::testing::WithParamInterface<IdentityCase> {};

// X-Plane's own type wins: A321 stays A321 beside a 737 description. With an empty type, "Boeing
// 737 MAX 8" yields B738, while "Stinson L-5" leaves the type empty and still passes the
// description on as the model.
TEST_P(AdapterIdentity, TypeFromXPlaneOrGuessedFromTheDescription) {
  web.SetBytes(std::string(kAcfICAO), GetParam().icao);
  web.SetBytes(std::string(kAcfDescription), GetParam().description, 260);
  auto adapter = Connect(Options());
  auto frames = *adapter->Subscribe(ctx);
  auto f = Next(frames);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->AircraftType, GetParam().type);
  EXPECT_EQ(f->AircraftModel, GetParam().description);
}

// The case names become part of the test names, so gtest needs them unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AdapterIdentity,
                         ::testing::Values(IdentityCase{"guessed", "", "Boeing 737 MAX 8", "B738"},
                                           IdentityCase{"xplane_wins", "A321", "Boeing 737 MAX 9", "A321"},
                                           IdentityCase{"no_guess", "", "Stinson L-5", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorna::xplane::testing
