// The web task's threads are owned: once stopped, nothing listens and nothing is served, whenever
// the stop comes (before the server or the gate has started, or while they serve).
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "support/process.h"
#include "web_task.h"

namespace vorna::connect {
namespace {

using namespace std::chrono_literals;

TEST(WebTask, StopEndsBothThreadsWhenever) {
  struct Case {
    const char* name;
    bool serveFirst;
  };
  for (const Case c : {Case{"stopped at once", false}, Case{"stopped while serving", true}}) {
    SCOPED_TRACE(c.name);
    auto server = std::make_shared<httplib::Server>();
    server->Get("/ping",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
    const int port = testing::freePort();
    WebTask task(server, port);
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2s);
    if (c.serveFirst) {
      httplib::Result answer = client.Get("/ping");
      for (auto until = std::chrono::steady_clock::now() + 10s; !answer && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(20ms);
        answer = client.Get("/ping");
      }
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->body, "pong");
    }
    const auto before = std::chrono::steady_clock::now();
    task.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_FALSE(server->is_running());
    EXPECT_FALSE(client.Get("/ping")) << "still served after the stop";
  }
}

}  // namespace
}  // namespace vorna::connect
