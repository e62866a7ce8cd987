// The whole connector started and stopped again and again in one process: each time it serves its
// pages, and once stopped it leaves nothing behind, no thread and no listening port. Run under the
// sanitizers, a thread left running or an object that outlives its owner shows here, and so does
// a stop that takes things down before the queued flights are stored.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "web_task.h"

namespace vorna::connect {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// No simulator answers: the loop keeps looking, as it does on a machine where none runs.
struct AbsentSimulator : sim::Adapter {
  Result<void> Close() override { return {}; }
  Result<void> Connect(const Context&) override { return fail("dial tcp: connection refused"); }
  bool IsDataStale() override { return false; }
  std::string Name() const override { return "MSFS2024"; }
  void SetCaptureMode(bool) override {}
  Result<std::shared_ptr<sim::FrameQueue>> Subscribe(const Context&) override { return fail("not connected"); }
};

std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Threads that have been joined are gone at once; the wait only covers the kernel's bookkeeping.
bool threadsBackTo(std::size_t count) {
  for (auto until = std::chrono::steady_clock::now() + 5s; threadCount() != count;) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

httplib::Result getLive(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2s);
  client.set_read_timeout(5s);
  return client.Get("/api/live");
}

TEST(ConnectorLifetime, StartsAndStopsFiftyTimesLeavingNoThreadAndNoPort) {
  testing::LogCapture logs;
  // ThreadSanitizer's runtime starts a thread of its own along with the process's first one.
  std::thread([] {}).join();
  const std::size_t threadsBefore = threadCount();

  for (int cycle = 0; cycle < 50; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    testing::TempDir dir;
    App app;
    app.webPort = testing::freePort();
    app.links.newSimConnect = [](const std::string&) { return std::make_unique<AbsentSimulator>(); };
    InitOptions opts;
    opts.dataDir = dir.Path().string();
    opts.dbPath = (dir.Path() / "logbook.db").string();
    opts.simconnectAddr = "127.0.0.1:" + std::to_string(testing::freePort());
    {
      auto connector = Connector::Start(app, opts);
      ASSERT_TRUE(connector) << connector.error().Text();
      std::jthread run([&] { (*connector)->Run(); });

      httplib::Result live = getLive(app.webPort);
      for (auto until = std::chrono::steady_clock::now() + 10s; !live && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(10ms);
        live = getLive(app.webPort);
      }
      ASSERT_TRUE(live) << "the pages were never served";
      EXPECT_EQ(live->status, 200);
      EXPECT_NE(live->body.find("\"sim_name\""), std::string::npos) << live->body;

      // A flight that ended just before the stop still reaches the logbook on the way out.
      logbook::Entry ended;
      ended.DepartureICAO = "EDDF";
      ended.AircraftType = "A320";
      ASSERT_EQ(app.completed->TrySend(ended), SendResult::Sent);
      app.Cancel();
      run.join();
    }  // the connector stops here
    EXPECT_FALSE(getLive(app.webPort)) << "still served after the stop";
    EXPECT_TRUE(checkBindable(app.webPort)) << "the port is still held";
    ASSERT_TRUE(threadsBackTo(threadsBefore))
        << threadCount() << " threads left, " << threadsBefore << " before the start";
    auto logbook = store::SQLite::Open(opts.dbPath);
    ASSERT_TRUE(logbook) << logbook.error().Text();
    EXPECT_EQ((*logbook)->Count().value_or(-1), 1) << "the flight queued at the stop was lost";
  }
  EXPECT_EQ(logs.Count("msg=\"starting simulator detection loop\""), 50);
}

}  // namespace
}  // namespace vorna::connect
