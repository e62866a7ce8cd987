// Drives the simulator loop with scripted adapters: connection, subscription failure,
// disconnection, switch targets and a fault escaping the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include "app.h"
#include "core/log.h"
#include "support/log_capture.h"
#include "support/process.h"

namespace vorna::connect {
namespace {

using namespace std::chrono_literals;

using testing::LogCapture;

// These tests run initAndRun on a thread of its own against an App whose newSimConnect factory
// hands out scripted adapters, or throws. Script belongs to the test and the adapters only refer
// to it, so its counts can still be read once an adapter is gone. Each test waits for a log line
// that marks the state it wants, looks at the App and the captured log, then cancels the App and
// joins the thread. Totals that depend on the whole run are compared after the join, when the loop
// can no longer change them.
struct Script {
  std::atomic<int> connects = 0, subscribes = 0, closes = 0;
  // Not atomic, unlike the counters: set it before the loop thread starts, because Subscribe reads
  // it there.
  bool subscribeFails = false;
  int framesBeforeClose = 3;
};

class ScriptedAdapter : public sim::Adapter {
 public:
  ScriptedAdapter(std::string name, Script& s) : name_(std::move(name)), s_(s) {}
  Result<void> Close() override {
    ++s_.closes;
    return {};
  }
  Result<void> Connect(const Context&) override {
    ++s_.connects;
    return {};
  }
  bool IsDataStale() override { return false; }
  std::string Name() const override { return name_; }
  void SetCaptureMode(bool) override {}
  Result<std::shared_ptr<sim::FrameQueue>> Subscribe(const Context&) override {
    ++s_.subscribes;
    // The attempt is counted before this return, so failed subscriptions show in the count too.
    if (s_.subscribeFails) return fail("register data definition: connection reset");
    auto q = std::make_shared<sim::FrameQueue>(sim::kFrameQueueCapacity);
    // The frames and the close are in place before the loop gets the queue, so the disconnection
    // needs no second thread and no timing.
    for (int i = 0; i < s_.framesBeforeClose; ++i) q->TrySend(sim::Frame{});
    q->Close();  // the simulator went away after a few frames
    return q;
  }

 private:
  std::string name_;
  // Held by reference: the Script has to outlive the adapters, so tests declare it ahead of the
  // App and join the loop before leaving.
  Script& s_;
};

InitOptions options(const testing::TempDir& dir) {
  InitOptions o;
  o.dataDir = dir.Path().string();
  o.dbPath = (dir.Path() / "logbook.db").string();
  // The factories in these tests ignore the address they are handed, so the scripted adapters
  // never dial it.
  o.simconnectAddr = "127.0.0.1:5111";
  return o;
}

TEST(SimulatorLoop, ConnectionEndsThenReconnectsAfterPause) {
  LogCapture logs;
  testing::TempDir dir;
  Script script;
  App app;
  app.webPort = testing::freePort();
  app.links.newSimConnect = [&](const std::string&) { return std::make_unique<ScriptedAdapter>("MSFS2024", script); };
  std::thread loop([&] { EXPECT_TRUE(initAndRun(app, options(dir))); });
  ASSERT_TRUE(logs.WaitFor("simulator disconnected, reconnecting in 5s...", 5s)) << logs.Text();
  // Read right after the log line with no wait, so the loop has to clear the name and the adapter
  // before it logs the disconnection.
  EXPECT_EQ(app.GetSimName(), "");
  EXPECT_EQ(app.GetMSFSAdapter(), nullptr);
  ASSERT_TRUE(logs.WaitFor("msg=connected simulator=MSFS2024", 1s));
  // The 5 s pause is not cut short: the second connection comes after it.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(script.connects.load(), 1);
  app.Cancel();
  loop.join();
  EXPECT_GE(script.connects.load(), 1);
  // Compared with connects rather than with 1, so the rule stays the same for any number of
  // passes: one subscription and one close for each connection.
  EXPECT_EQ(script.closes.load(), script.connects.load());
  EXPECT_EQ(script.subscribes.load(), script.connects.load());
}

TEST(SimulatorLoop, FailedSubscriptionClosesAndWaitsInterruptibly) {
  LogCapture logs;
  testing::TempDir dir;
  Script script;
  script.subscribeFails = true;
  App app;
  app.webPort = testing::freePort();
  app.links.newSimConnect = [&](const std::string&) { return std::make_unique<ScriptedAdapter>("MSFS2024", script); };
  std::thread loop([&] { EXPECT_TRUE(initAndRun(app, options(dir))); });
  ASSERT_TRUE(logs.WaitFor("subscribe failed, retrying in 10s...", 5s)) << logs.Text();
  EXPECT_NE(logs.Text().find("error=\"register data definition: connection reset\""), std::string::npos);
  // The MSFS source must not see the closed adapter any more.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(app.GetMSFSAdapter(), nullptr);
  EXPECT_FALSE(app.IsDataStale());
  auto start = std::chrono::steady_clock::now();
  app.Cancel();
  loop.join();
  // The announced pause is 10 s, so returning in under 2 s shows that Cancel cuts it short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Closed once for the failed subscription and not again on the way out.
  EXPECT_EQ(script.closes.load(), 1);
}

TEST(SimulatorLoop, UnavailableSwitchTargetFallsBackToDetection) {
  LogCapture logs;
  testing::TempDir dir;
  Script script;
  App app;
  app.webPort = testing::freePort();
  // Set before the loop starts, so the first pass already has a target to try.
  app.switchTarget = "FS2004";
  app.links.newSimConnect = [&](const std::string&) { return std::make_unique<ScriptedAdapter>("MSFS2024", script); };
  std::thread loop([&] { EXPECT_TRUE(initAndRun(app, options(dir))); });
  ASSERT_TRUE(logs.WaitFor("msg=connected simulator=MSFS2024", 5s)) << logs.Text();
  // Searched without a wait: the warning has to be logged before detection makes the connection
  // awaited above.
  EXPECT_NE(logs.Text().find("level=warning msg=\"switch target unavailable, falling back to detection\" "
                             "error=\"unknown switch target \\\"FS2004\\\"\" target=FS2004"),
            std::string::npos)
      << logs.Text();
  app.Cancel();
  loop.join();
}

// After a fault has stopped simulator following, the web page can still end the flight in
// progress: the saver stays until the connector stops, so that flight reaches the logbook.
TEST(SimulatorLoop, FaultIsLoggedAndTheSaverStaysUntilShutdown) {
  LogCapture logs;
  testing::TempDir dir;
  App app;
  app.webPort = testing::freePort();
  // The return type is spelled out because a body that only throws would otherwise be deduced as
  // void and not fit the factory.
  app.links.newSimConnect = [](const std::string&) -> std::unique_ptr<sim::Adapter> {
    throw std::runtime_error("index out of range [3] with length 3");
  };
  // Empty until initAndRun returns, which tells a loop still running from one that came back with
  // an error.
  std::optional<Result<void>> r;
  std::thread loop([&] { r = initAndRun(app, options(dir)); });
  ASSERT_TRUE(logs.WaitFor("initAndRun panicked", 5s)) << logs.Text();
  EXPECT_NE(logs.Text().find("level=error msg=\"initAndRun panicked — connector loop stopped\" "
                             "panic=\"index out of range [3] with length 3\""),
            std::string::npos)
      << logs.Text();
  logbook::Entry ended;
  ended.DepartureICAO = "KSEA";
  ended.AircraftType = "C172";
  EXPECT_EQ(app.completed->TrySend(ended), SendResult::Sent);
  EXPECT_TRUE(logs.WaitFor("msg=\"flight saved to logbook\"", 5s)) << logs.Text();
  EXPECT_FALSE(app.ctx.Done()) << "the process keeps running";
  EXPECT_FALSE(r.has_value()) << "initAndRun returns only when the connector stops";
  app.Cancel();
  loop.join();
  ASSERT_TRUE(r.has_value());
  // The fault is reported in the log only; a later cancel still counts as a normal end.
  EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace vorna::connect
