// Simulator switching and the status bridge: the other-simulator probe, the prompt's dismissal and
// re-arming, switch requests, and the loop connecting the chosen simulator (or falling back).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app.h"
#include "core/log.h"
#include "status_bridge.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace vorna::connect {
namespace {

using namespace std::chrono_literals;

using testing::LogCapture;

// Polls pred every 5 ms until it holds or the timeout runs out, 2 s unless the caller gives
// another. The predicate runs on the test's thread while other threads change what it looks at, so
// that state has to be synchronised, as the atomics in these tests are.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 2s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // The deadline may pass during the last sleep. This final look keeps a condition that came true
  // in that gap from being reported as a failure.
  return pred();
}

// The probe runs on its own thread against a port check whose answer the test flips: closed, open,
// closed, open. The pair holds the simulator's name and whether its prompt was dismissed. The
// dismissal lasts as long as the port stays open and is forgotten once the port has been found
// closed.
TEST(OtherSimProbe, PromptsDismissesAndRearmsWhenTheOtherSimulatorComesBack) {
  LogCapture logs;
  App app;
  app.otherSimProbeInterval = 10ms;
  std::atomic<bool> msfsUp = false;
  std::atomic<int> probes = 0;
  app.links.portOpen = [&](const std::string& host, int port) {
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 5111);
    ++probes;
    return msfsUp.load();
  };
  Context run = app.ctx.Child();
  std::thread probe([&] { app.ProbeOtherSim(run, "XP12"); });

  // The counter rises at the start of a probe, so a count of two shows that at least one whole
  // closed-port answer came before the state is checked.
  ASSERT_TRUE(eventually([&] { return probes >= 2; }));
  EXPECT_EQ(app.OtherSimAvailable(), (std::pair<std::string, bool>{"", false}));
  app.DismissSimPrompt();  // nothing to dismiss yet
  msfsUp = true;
  ASSERT_TRUE(eventually([&] { return app.OtherSimAvailable().first == "MSFS2024"; }));
  app.DismissSimPrompt();
  EXPECT_EQ(app.OtherSimAvailable(), (std::pair<std::string, bool>{"MSFS2024", true}));
  // Still there: the dismissal holds.
  int seen = probes;
  // Three more probes after the dismissal mean that several open-port answers were handled with it
  // in place. A single one could still have been under way when the count was read.
  ASSERT_TRUE(eventually([&] { return probes >= seen + 3; }));
  EXPECT_EQ(app.OtherSimAvailable(), (std::pair<std::string, bool>{"MSFS2024", true}));
  msfsUp = false;
  ASSERT_TRUE(eventually([&] { return app.OtherSimAvailable().first.empty(); }));
  msfsUp = true;
  ASSERT_TRUE(eventually([&] { return !app.OtherSimAvailable().first.empty(); }));
  // The flag is false again: the reappearance counts as a new prompt, not as the one already
  // dismissed.
  EXPECT_EQ(app.OtherSimAvailable(), (std::pair<std::string, bool>{"MSFS2024", false}));

  // The probe's lambdas refer to locals of this test, so the thread has to end before they go out
  // of scope. Joining first also means that no log line can arrive while the lines are counted.
  run.Cancel();
  probe.join();
  // One line for each change from closed to open, although the port was probed many more times at
  // 10 ms intervals.
  EXPECT_EQ(logs.Count("msg=\"other simulator detected — prompting user\" sim=MSFS2024"), 2);
  // DismissSimPrompt was called twice, but the call made before there was a prompt leaves no line.
  EXPECT_EQ(logs.Count("msg=\"user dismissed sim-switch prompt\" sim=MSFS2024"), 1);
  EXPECT_EQ(logs.Count("msg=\"other simulator no longer available — re-arming prompt for next reappearance\" "
                       "sim=MSFS2024"),
            1);
}

// The name of the connected simulator chooses the check. For MSFS2024 it is the X-Plane
// availability call, and the port check must stay untouched.
TEST(OtherSimProbe, ConnectedToMSFSAsksXPlanesWebAPIAndStopsWithTheRun) {
  App app;
  app.otherSimProbeInterval = 10ms;
  std::atomic<int> asked = 0;
  app.links.portOpen = [](const std::string&, int) -> bool {
    // ADD_FAILURE records the failure without returning, so it can be used in a lambda with a
    // return value, which then still needs its own return.
    ADD_FAILURE() << "MSFS probed while connected to it";
    return false;
  };
  app.links.xplaneAvailable = [&](const std::string& host, int port, std::chrono::seconds timeout) {
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 8086);
    EXPECT_EQ(timeout, 5s);
    ++asked;
    return true;
  };
  Context run = app.ctx.Child();
  std::thread probe([&] { app.ProbeOtherSim(run, "MSFS2024"); });
  ASSERT_TRUE(eventually([&] { return app.OtherSimAvailable().first == "XP12"; }));
  run.Cancel();
  probe.join();
  // With the thread joined the counter must stand still. The 50 ms wait spans five probe
  // intervals, long enough for a probe that outlived the run to show itself.
  int after = asked;
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(asked.load(), after);
}

// A request takes effect only with both another simulator's name and a registered run. The refused
// cases leave the run going and the switch target empty.
TEST(SwitchRequest, NeedsANameAndARunningConnection) {
  LogCapture logs;
  struct Case {
    const char* name;
    std::string otherName;
    bool connected;
    bool switches;
  } cases[] = {{"NoOtherSimulator", "", true, false},
               {"OutsideAConnection", "MSFS2024", false, false},
               {"Accepted", "MSFS2024", true, true}};
  for (const auto& c : cases) {
    App app;
    Context run = app.ctx.Child();
    // Registers the context that an accepted request cancels. App's copy shares its state with
    // run, so the cancellation shows in run.Done().
    if (c.connected) app.SetRunCancel(run);
    app.otherSimAvailable = !c.otherName.empty();
    app.otherSimName = c.otherName;
    app.RequestSimSwitch();
    EXPECT_EQ(run.Done(), c.switches) << c.name;
    // The fields below are read directly from App, so its mutex is held until the end of this
    // pass.
    std::lock_guard lock(app.mu);
    EXPECT_EQ(app.switchTarget, c.switches ? c.otherName : "") << c.name;
    // Only the connected but refused case still holds its run. The unconnected case never had one,
    // and the accepted request clears it after use.
    EXPECT_EQ(app.runContext.has_value(), c.connected && !c.switches) << c.name;
  }
  EXPECT_EQ(logs.Count("level=debug msg=\"sim-switch requested with no valid target — ignoring\""), 2);
  EXPECT_EQ(logs.Count("level=info msg=\"user accepted sim-switch prompt\" target=MSFS2024"), 1);
}

// The recorder keeps the overrides; the bridge only forwards them and reads them back.
TEST(StatusBridge, OverridesLiveInTheRecorderAndRecorderStateIsForwarded) {
  App app;
  auto recorder = std::make_shared<telemetry::Recorder>(nullptr, "");
  // The bridge and the test share one recorder, so a value set through the bridge can be read
  // straight from the recorder and back through Live.
  RecorderStatus status(recorder, app);
  status.SetRegistrationOverride("D-AIBL");
  status.SetCallsignOverride("DLH4AB");
  EXPECT_EQ(recorder->GetRegistrationOverride(), "D-AIBL");
  EXPECT_EQ(recorder->GetCallsignOverride(), "DLH4AB");
  EXPECT_EQ(status.Live(web::AutoRecordNotice::Keep).registrationOverride, "D-AIBL");
  EXPECT_EQ(status.Live(web::AutoRecordNotice::Keep).callsignOverride, "DLH4AB");

  status.SetRemarks(std::string(300, 'r'));
  status.SetFlightRules("IFR");
  web::LiveStatus live = status.Live(web::AutoRecordNotice::Keep);
  // Remarks are cut to 255 characters: 300 go in and the first 255 come back.
  EXPECT_EQ(live.remarks, std::string(255, 'r'));
  EXPECT_EQ(live.flightRules, "IFR");
  EXPECT_TRUE(live.flightRulesManual);
  // No frame has been processed yet, so these are the values a page sees before the simulator
  // sends anything.
  EXPECT_EQ(live.phase, "Unknown");
  EXPECT_EQ(live.flightState, 0);
  EXPECT_EQ(status.AirportCount(), 0);
  EXPECT_EQ(live.simName, "");
  app.SetSimName("XP12");
  EXPECT_EQ(status.Live(web::AutoRecordNotice::Keep).simName, "XP12");

  sim::Frame f;
  f.Latitude = 47.46;
  f.Longitude = 8.55;
  f.OnGround = true;
  f.SimRunning = true;
  f.Timestamp = std::chrono::system_clock::now();
  recorder->Process(f);
  ASSERT_TRUE(status.Live(web::AutoRecordNotice::Keep).frame);
  status.StartRecording();
  EXPECT_EQ(status.Live(web::AutoRecordNotice::Keep).flightState, 1);
  // The second frame is one second newer but has the same position, so the front of the trail is
  // this pair whichever frame began it.
  f.Timestamp += 1s;
  recorder->Process(f);
  auto trail = status.Live(web::AutoRecordNotice::Keep).trail;
  ASSERT_FALSE(trail.empty());
  EXPECT_EQ(trail.front(), (std::pair<double, double>{47.46, 8.55}));
}

// The loop, connected to X-Plane with a scripted adapter whose frames flow until the run ends.
class HeldAdapter : public sim::Adapter {
 public:
  // The counter is held by reference and belongs to the test, so it has to outlive the adapter.
  // Whether Connect fails is fixed here, at construction.
  HeldAdapter(std::string name, std::atomic<int>& connects, bool failConnect)
      : name_(std::move(name)), connects_(connects), failConnect_(failConnect) {}
  Result<void> Close() override { return {}; }
  Result<void> Connect(const Context&) override {
    // Counted before the failure is returned, so refused attempts are in the total too.
    ++connects_;
    if (failConnect_) return fail("dial tcp 127.0.0.1:5111: connection refused");
    return {};
  }
  bool IsDataStale() override { return false; }
  std::string Name() const override { return name_; }
  void SetCaptureMode(bool) override {}
  Result<std::shared_ptr<sim::FrameQueue>> Subscribe(const Context& run) override {
    auto q = std::make_shared<sim::FrameQueue>(sim::kFrameQueueCapacity);
    // No frame is ever put in the queue; it just stays open until the run ends, and closing it
    // tells the reader that the stream is over. The detached thread holds its own copies of the
    // queue and the context, so it may outlive the adapter.
    std::thread([q, run] {
      run.Wait();
      q->Close();
    }).detach();
    return q;
  }

 private:
  std::string name_;
  std::atomic<int>& connects_;
  bool failConnect_;
};

// Drives the whole loop through two switches. The first finds MSFS refusing the connection and
// ends in X-Plane again, the second succeeds.
TEST(SimulatorSwitch, AcceptedSwitchConnectsTheOtherSimulatorOrFallsBackWhenItVanished) {
  LogCapture logs;
  testing::TempDir dir;
  App app;
  app.webPort = testing::freePort();
  app.otherSimProbeInterval = 20ms;
  std::atomic<bool> msfsUp = true, msfsAnswers = false;
  std::atomic<int> xplaneConnects = 0, msfsConnects = 0;
  app.links.portOpen = [&](const std::string&, int) { return msfsUp.load(); };
  app.links.newXPlane = [&](const std::string&, int) {
    return std::make_unique<HeldAdapter>("XP12", xplaneConnects, false);
  };
  app.links.newSimConnect = [&](const std::string& address) {
    EXPECT_EQ(address, "127.0.0.1:5111");
    // msfsAnswers is read when the adapter is made, so its value at the moment of the switch
    // decides whether that attempt succeeds.
    return std::make_unique<HeldAdapter>("MSFS2024", msfsConnects, !msfsAnswers.load());
  };
  InitOptions opts;
  opts.dataDir = dir.Path().string();
  opts.dbPath = (dir.Path() / "logbook.db").string();
  opts.xplaneHost = "127.0.0.1";
  // initAndRun keeps running until the app is cancelled, so it needs its own thread. It uses app,
  // opts and the link lambdas by reference, and they must live until the join.
  std::thread loop([&] { EXPECT_TRUE(initAndRun(app, opts)); });

  // MSFS quit between the prompt and the switch: the loop falls back to detection (X-Plane again).
  ASSERT_TRUE(eventually([&] { return app.OtherSimAvailable().first == "MSFS2024"; }, 5s)) << logs.Text();
  app.RequestSimSwitch();
  // The first X-Plane connection has already logged this line, so the wait is for the second one.
  ASSERT_TRUE(logs.WaitFor("msg=connected simulator=XP12", 8s, 2)) << logs.Text();
  EXPECT_EQ(logs.Count("level=warning msg=\"switch target unavailable, falling back to detection\" "
                       "error=\"dial tcp 127.0.0.1:5111: connection refused\" target=MSFS2024"),
            1)
      << logs.Text();

  // The next connection starts without a prompt; the probe offers MSFS again, and this time it answers.
  msfsAnswers = true;
  // A request without an offered name is ignored, so the new connection's probe has to report MSFS
  // before the switch is asked for.
  ASSERT_TRUE(eventually([&] { return app.OtherSimAvailable().first == "MSFS2024"; }, 5s));
  app.RequestSimSwitch();
  ASSERT_TRUE(logs.WaitFor("msg=connected simulator=MSFS2024", 8s)) << logs.Text();
  EXPECT_EQ(app.GetSimName(), "MSFS2024");
  EXPECT_NE(app.GetMSFSAdapter(), nullptr);
  // The sequence was X-Plane, refused MSFS, X-Plane, MSFS, which makes two connects on each side.
  EXPECT_EQ(xplaneConnects.load(), 2);
  EXPECT_EQ(msfsConnects.load(), 2);
  app.Cancel();
  loop.join();
}

}  // namespace
}  // namespace vorna::connect
