// The MSFS adapter: subscription, the data and event handlers, pacing, the stop paths and
// facility requests.
#include <gtest/gtest.h>

#include "helpers.h"
#include "simconnect/adapter.h"
#include "simconnect/server.h"

namespace vorna::simconnect {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::LogCapture;
using testing::ScriptServer;
using testing::TelemetryValues;

// Drives the adapter from both sides of a socket: tests send simulator packets and check the
// packets, frames and log lines that come back. Subscribed pairs the adapter with a scripted
// server that sends only what a test tells it to, while Emulated uses a fuller simulator with an
// airport table for facility requests. Packets are handled on a listener thread, so the tests wait
// for a log line, a frame or a condition before they go on. Frames flow only after event 102 has
// reported a running simulation, so most of the scripted tests send that first.
std::vector<std::uint8_t> event(std::uint32_t id, std::uint32_t data) {
  return testing::recvPacket(4, Bytes().U32(0xFFFFFFFF).U32(id).U32(data));
}

// The default position is non-zero on purpose: the adapter doesn't count 0,0 as a position when it
// judges whether data is stale.
std::vector<std::uint8_t> data(double agl, bool onGround, double lat = 47.4, double lon = -122.3) {
  TelemetryValues v;
  v.num = {{"PLANE LATITUDE", lat},
           {"PLANE LONGITUDE", lon},
           {"PLANE ALT ABOVE GROUND", agl},
           {"SIM ON GROUND", onGround ? 1 : 0}};
  return testing::recvPacket(8, testing::telemetryPayload(v));
}

// An adapter subscribed to a hand-driven server.
struct Subscribed {
  // Declared before the adapter because members are initialised in this order and the adapter's
  // constructor needs the server's address.
  ScriptServer srv;
  SimConnectAdapter adapter;
  Context run;
  std::shared_ptr<sim::FrameQueue> frames;

  explicit Subscribed(AdapterOptions o = {}) : adapter(srv.Address(), o) {}
  // Kept out of the constructor because gtest's ASSERT macros need a function returning void, and
  // so that a test can set capture mode before subscribing.
  void Start() {
    ASSERT_TRUE(adapter.Connect(run));
    auto q = adapter.Subscribe(run);
    ASSERT_TRUE(q) << q.error().Text();
    frames = *q;
    // One open packet, 41 variables, one data request and three events make 46. Waiting for them
    // all means that Received is complete and that packets sent afterwards meet a finished
    // subscription.
    ASSERT_EQ(srv.WaitForPackets(1 + 41 + 1 + 3), 46u);
  }
  std::optional<sim::Frame> Next(std::chrono::milliseconds timeout = 2s) { return frames->ReceiveFor(run, timeout); }
  // True when the queue was closed (and is drained) within the timeout.
  bool ClosedWithin(std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      // Frames still waiting would keep Drained false, and more may arrive until the adapter
      // closes the queue, so it is emptied on each round.
      while (frames->TryReceive()) {
      }
      if (frames->Drained()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

// Polls a condition that depends on the listener having handled what was just sent.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout = 3s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, in case the condition came true during the final sleep.
  return cond();
}

// Reads a fixed-width text field up to its first NUL. If there is none, find gives npos and the
// whole width is kept.
std::string text(const std::vector<std::uint8_t>& p, std::size_t off, std::size_t width) {
  std::string s(reinterpret_cast<const char*>(p.data() + off), width);
  return s.substr(0, s.find('\0'));
}

TEST(MSFSAdapter, SubscribeRegistersDefinitionRequestAndEvents) {
  Subscribed s;
  s.Start();
  auto p = s.srv.Received();
  // Packet 0 is the open packet, so variable i is packet 1 + i. The payload holds a 4-byte id, the
  // name and the units in 256 bytes each, then the type at 4 + 256 + 256 = 516. The order must
  // match the table.
  for (std::size_t i = 0; i < kTelemetryVars.size(); ++i) {
    const auto& pk = p[1 + i];
    EXPECT_EQ(pk.type, 0xF000000Cu);
    EXPECT_EQ(loadU32(pk.payload.data()), 1u);
    EXPECT_EQ(text(pk.payload, 4, 256), kTelemetryVars[i].name);
    EXPECT_EQ(text(pk.payload, 260, 256), kTelemetryVars[i].units);
    EXPECT_EQ(loadU32(pk.payload.data() + 516), kTelemetryVars[i].type);
  }
  const auto& req = p[42];
  EXPECT_EQ(req.type, 0xF000000Eu);
  EXPECT_EQ(req.payload,
            (std::vector<std::uint8_t>(Bytes().U32(1).U32(1).U32(0).U32(2).U32(0).U32(0).U32(0).U32(0).b)));
  // These ids are the ones the event helper sends in the other tests: 100 pauses, 101 crashes, 102
  // starts or stops the simulation.
  const std::pair<std::uint32_t, const char*> events[] = {{100, "Paused"}, {101, "Crashed"}, {102, "Sim"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p[43 + i].type, 0xF0000017u);
    EXPECT_EQ(loadU32(p[43 + i].payload.data()), events[i].first);
    EXPECT_EQ(text(p[43 + i].payload, 4, 256), events[i].second);
  }
  EXPECT_EQ(s.adapter.Name(), "MSFS2024");
}

TEST(MSFSAdapter, NothingFlowsUntilTheSimulationRuns) {
  Subscribed s;
  s.Start();
  s.srv.Send(data(0, true));
  // Longer than one period of the slowest rate, one frame per second, so a frame that was wrongly
  // let through would show up.
  EXPECT_FALSE(s.Next(1300ms));
  EXPECT_FALSE(s.adapter.IsDataStale());
}

TEST(MSFSAdapter, PacesByHeightAndLogsEachRateChangeOnce) {
  LogCapture logs;
  Subscribed s;
  s.Start();
  s.srv.Send(event(102, 1));
  s.srv.Send(data(0, true));
  ASSERT_TRUE(logs.WaitFor("msg=\"MSFS sim state changed\" running=true"));
  ASSERT_TRUE(logs.WaitFor("msg=\"MSFS telemetry rate changed\" agl_ft=0 new_hz=10 old_hz=1"));
  // At 10 per second, frames keep coming although no new data arrives.
  auto a = s.Next(), b = s.Next(500ms), c = s.Next(500ms);
  // The 500 ms waits tell the rates apart: ten per second gives a frame about every 100 ms, one
  // per second only every 1000 ms.
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(c->SimRunning);
  // Each step moves into the next slower height band. The logged height is cut to a whole number,
  // so 300.7 appears as 300.
  const std::tuple<double, bool, const char*> steps[] = {
      {300.7, false, "agl_ft=300 new_hz=5 old_hz=10"},
      {700, false, "agl_ft=700 new_hz=2 old_hz=5"},
      {1500, false, "agl_ft=1500 new_hz=1 old_hz=2"},
  };
  for (auto [agl, ground, line] : steps) {
    s.srv.Send(data(agl, ground));
    // Waiting for the line before the next send makes sure each height is acted on; otherwise a
    // later packet could replace it and a step would be missing.
    EXPECT_TRUE(logs.WaitFor(line)) << line;
  }
  std::string all = logs.Text();
  std::size_t changes = 0;
  for (auto pos = all.find("telemetry rate changed"); pos != std::string::npos;
       pos = all.find("telemetry rate changed", pos + 1))
    ++changes;
  // One change from 1 to 10 on the ground plus the three steps. More would mean that the same rate
  // was logged again.
  EXPECT_EQ(changes, 4u);
}

TEST(MSFSAdapter, SimStopSendsOneLastFrameThenNothing) {
  LogCapture logs;
  Subscribed s;
  s.Start();
  s.srv.Send(event(102, 1));
  s.srv.Send(data(0, true));
  ASSERT_TRUE(s.Next());
  s.srv.Send(event(102, 0));
  ASSERT_TRUE(logs.WaitFor("msg=\"MSFS sim state changed\" running=false"));
  std::optional<sim::Frame> last;
  // At ten frames per second a 300 ms gap means that the stream has ended. The limit of 20 keeps
  // the loop finite if it never does.
  for (int i = 0; i < 20; ++i) {  // drain: frames sent before the event, then the stop frame
    auto f = s.Next(300ms);
    if (!f) break;
    last = f;
  }
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->SimRunning);
  // Data after the stop must not restart the flow; only a new running event may do that.
  s.srv.Send(data(0, true));
  EXPECT_FALSE(s.Next(400ms));
}

TEST(MSFSAdapter, CaptureModeMarksOneFrameCrashed) {
  LogCapture logs;
  Subscribed s;
  s.adapter.SetCaptureMode(true);
  s.Start();
  s.srv.Send(event(102, 1));
  s.srv.Send(event(100, 1));
  // The crash event carries 0 and still counts, so its arrival matters and not its value, unlike
  // the pause and running events.
  s.srv.Send(event(101, 0));
  s.srv.Send(data(0, true));
  s.srv.Send(data(0, true));
  auto first = s.Next(), second = s.Next();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->IsCrashed);
  // The crash mark is used up by the first frame, whereas a pause is a state that lasts until
  // another event changes it.
  EXPECT_FALSE(second->IsCrashed);
  EXPECT_TRUE(first->IsPaused);
  EXPECT_TRUE(logs.Contains("level=warning msg=\"MSFS: aircraft crashed\""));
}

TEST(MSFSAdapter, StaleOnlyWhileRunningAndPositionsAtZeroDoNotCount) {
  AdapterOptions o;
  o.staleAfter = 250ms;
  Subscribed s(o);
  s.Start();
  s.srv.Send(data(0, true));  // a position, but the simulation is not running yet
  // Well past the 250 ms limit, so the adapter would be stale by now if it judged age before the
  // simulation runs.
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(s.adapter.IsDataStale());
  s.srv.Send(event(102, 1));
  s.srv.Send(data(0, true));
  EXPECT_TRUE(eventually([&] { return !s.adapter.IsDataStale(); }));
  // Loading screens: data keeps coming, but at 0,0.
  std::jthread loading([&] {
    // Eight packets 50 ms apart give about 400 ms of zero positions, longer than the 250 ms limit.
    // Data is therefore still arriving when the adapter turns stale.
    for (int i = 0; i < 8; ++i) {
      s.srv.Send(data(0, true, 0, 0));
      std::this_thread::sleep_for(50ms);
    }
  });
  EXPECT_TRUE(eventually([&] { return s.adapter.IsDataStale(); }));
  // No zero position may be sent after the real one below, so the sender has to be finished first.
  loading.join();
  s.srv.Send(data(0, true, 0, 1));  // any non-zero coordinate is a position
  EXPECT_TRUE(eventually([&] { return !s.adapter.IsDataStale(); }));
}

// A quit message, a lost link and a cancelled context must all close the frame queue, but each is
// logged in its own way. Only a link that broke by itself may be reported as disconnected.
TEST(MSFSAdapter, StopPaths) {
  struct Case {
    const char* name;
    std::function<void(Subscribed&)> act;
    // Null when the case expects no particular line, as for a cancelled context.
    const char* logLine;   // expected
    const char* notInLog;  // must not appear
  } cases[] = {
      {"quit", [](Subscribed& s) { s.srv.Send(testing::recvPacket(3)); }, "msg=\"MSFS is shutting down\"",
       "SimConnect disconnected"},
      {"link lost", [](Subscribed& s) { s.srv.HangUp(); },
       "msg=\"SimConnect disconnected\" error=\"read packet: read packet size: EOF\"", "shutting down"},
      {"run context ended", [](Subscribed& s) { s.run.Cancel(); }, nullptr, "SimConnect disconnected"},
  };
  for (auto& tc : cases) {
    LogCapture logs;
    Subscribed s;
    s.Start();
    tc.act(s);
    auto end = std::chrono::steady_clock::now() + 3s;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < end) {
      // The queue counts as drained only once it is both closed and empty, so leftover frames are
      // thrown away first.
      while (s.frames->TryReceive()) {
      }
      closed = s.frames->Drained();
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(closed) << tc.name;
    if (tc.logLine) {
      EXPECT_TRUE(logs.WaitFor(tc.logLine)) << tc.name << "\n" << logs.Text();
    }
    EXPECT_FALSE(logs.Contains(tc.notInLog)) << tc.name << "\n" << logs.Text();
    (void)s.adapter.Close();
  }
}

TEST(MSFSAdapter, SubscribeFailsOnTheFirstWriteError) {
  ScriptServer srv;
  SimConnectAdapter a(srv.Address());
  ASSERT_TRUE(a.Connect(Context()));
  ASSERT_TRUE(a.Close());
  // Connecting worked and the connection was then closed on this side, so the first write of the
  // subscription already fails and no queue is returned.
  auto q = a.Subscribe(Context());
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().Text().ends_with("use of closed network connection")) << q.error().Text();
  EXPECT_EQ(srv.WaitForPackets(1, 100ms), 1u);  // only the open packet ever reached the server
}

TEST(MSFSAdapter, ConnectFailureKeepsTheClient) {
  SimConnectAdapter a("127.0.0.1:1");
  EXPECT_FALSE(a.IsConnected());
  auto r = a.RequestFacility(Context(), "KSEA");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "simconnect adapter not connected");
  EXPECT_FALSE(a.Connect(Context()));
  // True although connecting failed: it tells that a client exists, not that the link is up.
  // Before the first attempt there was none, which is why the facility request above was refused.
  EXPECT_TRUE(a.IsConnected());
  EXPECT_TRUE(a.Close());
}

// Facility requests against the emulator, which answers from its airport table.
struct Emulated {
  // Members are destroyed in reverse order, so the adapter goes before the server it talks to.
  std::unique_ptr<fakesim::SimConnectServer> srv;
  std::unique_ptr<SimConnectAdapter> adapter;
  Context run;
  std::shared_ptr<sim::FrameQueue> frames;

  Emulated() {
    fakesim::SimConnectServerOptions o;
    o.fps = 60;
    auto s = fakesim::SimConnectServer::Start(fakesim::AirportTable::Builtin(), {}, o);
    srv = std::move(*s);
    adapter = newAdapter("127.0.0.1:" + std::to_string(srv->Port()));
    // EXPECT because ASSERT can't be used in a constructor. If subscribing fails, frames stays
    // null.
    EXPECT_TRUE(adapter->Connect(run));
    auto q = adapter->Subscribe(run);
    EXPECT_TRUE(q);
    if (q) frames = *q;
  }
};

TEST(MSFSAdapter, FacilityRequestAnsweredAndSetUpOnce) {
  LogCapture logs;
  Emulated e;
  auto apt = e.adapter->RequestFacility(e.run, "KSEA");
  ASSERT_TRUE(apt) << apt.error().Text();
  EXPECT_EQ(apt->ICAO, "KSEA");
  EXPECT_NEAR(apt->Lat, 47.4479, 1e-3);
  // The table's elevation is in feet and the result in metres: 433 * 0.3048 = 131.98.
  EXPECT_NEAR(apt->AltM, 433 * 0.3048, 0.01);
  ASSERT_EQ(apt->Runways.size(), 3u);
  EXPECT_EQ(apt->Runways[0].PrimaryIdent(), "16R");
  EXPECT_EQ(apt->Runways[0].SecondaryIdent(), "34L");
  // The runway number follows the magnetic heading, while this field is the true one, so 16R can
  // lie at about 180 degrees.
  EXPECT_NEAR(apt->Runways[0].HeadingDegT, 180.0, 0.5);
  EXPECT_NEAR(apt->Runways[0].LengthM, 2591, 5);
  EXPECT_EQ(apt->Runways[2].PrimaryIdent(), "16C");

  // Concurrent requests from several navdata lookups.
  std::vector<std::jthread> lookups;
  // Atomic because the three lookup threads count in parallel.
  std::atomic<int> ok{0};
  for (const char* icao : {"KBFI", "KPDX", "EGLL"})
    lookups.emplace_back([&, icao] {
      auto r = e.adapter->RequestFacility(e.run, icao);
      // Comparing the identifier shows that each thread got its own airport and that answers to
      // overlapping requests weren't mixed up.
      if (r && r->ICAO == icao && !r->Runways.empty()) ++ok;
    });
  // Destroying a jthread joins it, so all three lookups are finished before ok is read.
  lookups.clear();
  EXPECT_EQ(ok, 3);
  auto bfi = e.adapter->RequestFacility(e.run, "KBFI");
  ASSERT_TRUE(bfi);
  EXPECT_EQ(bfi->Runways[0].SecondaryThresholdLengthM, 270);  // 887 ft displaced threshold on 32L
  auto text = logs.Text();
  ASSERT_NE(text.find("msg=\"simconnect facility definition registered\" fields=20"), std::string::npos);
  auto first = text.find("facility definition registered");
  // Five requests have run by now, so a single registration line proves that the field list is set
  // up once and reused.
  EXPECT_EQ(text.find("facility definition registered", first + 1), std::string::npos);
}

TEST(MSFSAdapter, UnknownAirportRunsIntoTheCallersDeadline) {
  LogCapture logs;
  Emulated e;
  // A child context can be cancelled on its own, leaving the subscription on the parent running.
  Context lookup = e.run.Child();
  // Captures a copy of the context; copies share their state, so cancelling this one ends the
  // lookup in the main thread.
  std::jthread deadline([lookup] {
    std::this_thread::sleep_for(300ms);
    lookup.Cancel();
  });
  auto r = e.adapter->RequestFacility(lookup, "XXXX");
  ASSERT_FALSE(r);
  // The simulator reports the unknown airport as an exception, but that is only logged and doesn't
  // end the request. The caller waits until its own context ends, so a lookup without a deadline
  // could hang.
  EXPECT_EQ(r.error().Text(), "simconnect: facility request timed out: context canceled");
  EXPECT_TRUE(logs.WaitFor("exception=FACILITY_DATA_ERROR"));
}

TEST(MSFSAdapter, FramesFromTheEmulatedFlight) {
  Emulated e;
  // The adapter holds frames back until the simulation runs, so a first frame also shows that the
  // emulator announced it.
  auto f = e.frames->ReceiveFor(e.run, 3s);
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->SimRunning);
  EXPECT_NEAR(f->Latitude, 47.46, 0.05);
  EXPECT_NEAR(f->Longitude, -122.31, 0.05);
  EXPECT_TRUE(f->OnGround);
  EXPECT_EQ(f->AircraftType, "B738");
  EXPECT_EQ(f->Callsign, "VNA123");
  EXPECT_EQ(f->AircraftReg, "N738VA");
  EXPECT_EQ(f->SimRate, 1);
  EXPECT_EQ(f->VerticalSpeed, 0);
}

}  // namespace
}  // namespace vorna::simconnect
