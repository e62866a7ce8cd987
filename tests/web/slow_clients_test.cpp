// The web interface behind its header gate while hundreds of clients send their request heads a
// byte at a time: ordinary requests are still answered, and the trickling ones are cut off.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "served.h"
#include "web/gate.h"

namespace vorna::web {
namespace {

using namespace std::chrono_literals;

// A loopback connect can succeed from the kernel's accept queue alone, so a returned descriptor
// does not show that the gate has taken the connection. The caller owns it and closes it; -1 means
// the connect failed and nothing is left open.
int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The served web interface with the gate in front, as the connector runs it.
class GatedWeb : public testing::ServedWeb {
 protected:
  // The web server has to be up first, because its port is where the gate forwards. Port 0 lets
  // the system pick a free listening port, which tests read back through Port().
  void startGated(GateOptions options) {
    start();
    auto g = HeaderGate::Listen("127.0.0.1", 0, port, options);
    ASSERT_TRUE(g) << g.error().message;
    // The member is filled before the thread starts, since the thread reads it.
    gate = std::move(*g);
    gateThread = std::thread([this] { gate->Run(); });
  }
  // Stop lets Run return so the join can finish, and the server goes down only after the gate in
  // front of it. Both checks cover a test whose gate never started.
  void TearDown() override {
    if (gate) gate->Stop();
    if (gateThread.joinable()) gateThread.join();
    ServedWeb::TearDown();
  }

  std::unique_ptr<HeaderGate> gate;
  std::thread gateThread;
};

// Clients that open a connection and send a request head one byte per round, never finishing.
class Tricklers {
 public:
  Tricklers(int port, int count) {
    for (int i = 0; i < count; ++i) {
      int fd = connectTo(port);
      if (fd >= 0) fds_.push_back(fd);
    }
    // Started after every connect, so fds_ no longer changes while this thread reads it and needs
    // no lock.
    thread_ = std::thread([this] {
      const std::string head = "GET /logbook HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
      for (std::size_t i = 0; !stop_; ++i) {
        // The 48 bytes of the head take about 2.4 s at one per 50 ms. After that 'x' extends the
        // X-Slow value, so the blank line that ends a head never comes.
        const char c = i < head.size() ? head[i] : 'x';
        // Without MSG_NOSIGNAL, writing to a connection the gate has closed would raise SIGPIPE
        // and end the test process.
        for (int fd : fds_) (void)::send(fd, &c, 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  ~Tricklers() {
    stop_ = true;
    // Joined before the descriptors are closed, or the thread could write to a number already
    // reused for another socket.
    thread_.join();
    for (int fd : fds_) ::close(fd);
  }
  std::size_t size() const { return fds_.size(); }
  // Connections the other side has closed.
  std::size_t ClosedByPeer() const {
    std::size_t n = 0;
    for (int fd : fds_) {
      pollfd p{fd, POLLIN, 0};
      char c;
      // A zero timeout keeps this from waiting. Both an orderly close (0) and a reset (-1) count.
      if (::poll(&p, 1, 0) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) ++n;
    }
    return n;
  }

 private:
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(GatedWeb, TwoHundredTricklingClientsLeaveOrdinaryRequestsAnswered) {
  startGated(GateOptions{});
  const int gatePort = gate->Port();
  Tricklers slow(gatePort, 200);
  ASSERT_EQ(slow.size(), 200u);
  std::this_thread::sleep_for(500ms);  // every trickler is inside its head

  httplib::Client cli("127.0.0.1", gatePort);
  cli.set_connection_timeout(5s);
  cli.set_read_timeout(5s);
  int answered = 0;
  // Four requests for /logbook and three for /api/live; the POST below makes eight.
  for (int i = 0; i < 7; ++i) {
    auto r = cli.Get(i % 2 ? "/api/live" : "/logbook");
    if (r && r->status == 200) ++answered;
  }
  // A request with a body passes the gate whole.
  auto r = cli.Post("/api/set-remarks", {{"Sec-Fetch-Site", "same-origin"}}, R"({"remarks":"through the gate"})",
                    "application/json");
  if (r && r->status == 200) ++answered;
  EXPECT_EQ(answered, 8);
  EXPECT_EQ(slow.ClosedByPeer(), 0u) << "still inside their deadline";
}

TEST_F(GatedWeb, AHeadThatDoesNotArriveInTimeIsCutOff) {
  // Bytes keep arriving every 50 ms, so a timer restarted by each byte would never fire. The limit
  // has to cover the whole head.
  startGated(GateOptions{.headDeadline = 1s});
  Tricklers slow(gate->Port(), 3);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (slow.ClosedByPeer() < slow.size() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(slow.ClosedByPeer(), 3u);
}

TEST_F(GatedWeb, AnOversizedHeadIsCutOff) {
  startGated(GateOptions{.maxHeadBytes = 1024});
  int fd = connectTo(gate->Port());
  ASSERT_GE(fd, 0);
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(4096, 'a') + "\r\n\r\n";
  (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char buf[64];
  // A close with unread bytes pending can reach the client as a reset, so an error is accepted as
  // well as end of stream.
  EXPECT_LE(::recv(fd, buf, sizeof buf, 0), 0) << "closed without an answer";
  ::close(fd);
}

TEST_F(GatedWeb, ConnectionsBeyondTheCapAreRefusedUntilPlacesFree) {
  startGated(GateOptions{.headDeadline = 1s, .maxConnections = 4});
  const int gatePort = gate->Port();
  {
    Tricklers slow(gatePort, 4);
    // Gives the gate time to accept all four, yet stays well inside their one-second deadline.
    std::this_thread::sleep_for(300ms);
    httplib::Client cli("127.0.0.1", gatePort);
    cli.set_read_timeout(3s);
    auto refused = cli.Get("/logbook");
    EXPECT_FALSE(refused && refused->status == 200) << "a fifth connection while four are open";
    // The deadline frees the places.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (slow.ClosedByPeer() < 4 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(100ms);
  }
  httplib::Client cli("127.0.0.1", gatePort);
  auto r = cli.Get("/logbook");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace vorna::web
