// The RREF client against a hand-driven UDP peer on loopback.
#include <gtest/gtest.h>

#include <set>

#include "helpers.h"
#include "xplane/client.h"
#include "xplane/datarefs.h"

namespace vorna::xplane::testing {
namespace {

// Drives a Client over loopback sockets, with a UdpPeer playing X-Plane, and checks what it sends,
// stores, logs and returns. Connected sets up the usual start: bind a peer, create a client aimed
// at its port, connect, and drain the 46 subscription requests so that later receives see only
// newer traffic. Listening runs the blocking Listen call on a second thread, and tests that feed
// datagrams start it before calling Sync. Declaring Listening after Connected matters: it is
// destroyed first, so its thread is joined before the client is closed.
struct Connected {
  UdpPeer xplane;
  std::shared_ptr<Client> client;
  Context ctx;

  Connected() {
    auto c = Client::New("127.0.0.1", xplane.Port(), 1);
    EXPECT_TRUE(c) << c.error().Text();
    client = *c;
    auto r = client->Connect(ctx);
    EXPECT_TRUE(r) << r.error().Text();
    EXPECT_EQ(xplane.ReceiveRequests(kDatarefCount).size(), kDatarefCount);
  }
  ~Connected() { (void)client->Close(); }

  // Sends a marker value through index 2 and waits until the client has stored it, so that
  // everything sent before has been handled.
  void Sync(float marker) {
    // Index 2 is set aside for markers. Each call needs a value that index 2 does not already
    // hold, or the wait ends at once and proves nothing about earlier datagrams.
    xplane.SendTo(client->LocalPort(), rrefAnswer({{2, marker}}));
    for (int i = 0; i < 300 && client->GetFloat(2) != marker; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(client->GetFloat(2), marker);
  }
};

// Runs Listen on its own thread for the life of the object.
struct Listening {
  Client& client;
  Context ctx;
  // Written by the listener thread, so tests read it only after Join.
  Result<void> result;
  std::thread thread;
  // A child context, so that cancelling the parent ends Listen too. The thread starts in the body,
  // when every member it uses through this has been constructed.
  explicit Listening(Client& c, Context parent = Context()) : client(c), ctx(parent.Child()) {
    thread = std::thread([this] { result = client.Listen(ctx); });
  }
  ~Listening() {
    // Cancel comes before join, which would otherwise wait on a loop that nobody has told to stop.
    // A thread already joined through Join is no longer joinable and is skipped.
    ctx.Cancel();
    if (thread.joinable()) thread.join();
  }
  void Join() { thread.join(); }
};

// Connects by hand, because Connected would drain the very requests this test inspects. The log
// capture starts before the client exists, so it holds the lines from binding and subscribing.
TEST(RrefClient, ConnectSubscribesEveryDatarefOnceAtItsFrequency) {
  LogCapture logs;
  UdpPeer xplane;
  auto client = *Client::New("127.0.0.1", xplane.Port(), 1);
  Context ctx;
  ASSERT_TRUE(client->Connect(ctx));
  auto requests = xplane.ReceiveRequests(kDatarefCount);
  ASSERT_EQ(requests.size(), kDatarefCount);
  std::map<std::int32_t, std::string> byIndex;
  for (auto& r : requests) {
    EXPECT_EQ(r.frequency, 1);
    EXPECT_TRUE(byIndex.emplace(r.index, r.path).second) << "index " << r.index << " twice";
  }
  // With 46 distinct indices, a lowest of 0 and a highest of 45 leave no gap.
  EXPECT_EQ(byIndex.begin()->first, 0);
  EXPECT_EQ(byIndex.rbegin()->first, 45);
  EXPECT_EQ(byIndex[0], "sim/flightmodel/position/latitude");
  EXPECT_EQ(byIndex[18], "sim/flightmodel2/gear/deploy_ratio[0]");
  // Two indices may share a path; only the index has to be unique.
  EXPECT_EQ(byIndex[6], byIndex[30]);
  EXPECT_EQ(byIndex[45], "sim/flightmodel2/wing/flap1_deg[0]");
  EXPECT_TRUE(xplane.Receive(100ms) == std::nullopt) << "more than one request per dataref";

  auto text = logs.Text();
  EXPECT_NE(text.find("msg=\"X-Plane RREF client bound\" freq_hz=1 local_port=" + std::to_string(client->LocalPort()) +
                      " xplane_addr=\"127.0.0.1:" + std::to_string(xplane.Port()) + "\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("msg=\"subscribed to datarefs\" count=46"), std::string::npos) << text;
  (void)client->Close();
}

TEST(RrefClient, StoresAnswersAndTracksFreshness) {
  Connected c;
  EXPECT_TRUE(c.client->IsStale(std::chrono::hours(1))) << "stale before the first answer, whatever the age";
  EXPECT_FALSE(c.client->HasData());
  EXPECT_FALSE(c.client->LastPacketAt());
  Listening listen(*c.client);

  auto before = std::chrono::system_clock::now();
  c.xplane.SendTo(c.client->LocalPort(), rrefAnswer({{0, 47.25f}, {11, 1.0f}}));
  c.Sync(100.0f);
  EXPECT_TRUE(c.client->HasData());
  EXPECT_EQ(c.client->GetFloat(0), 47.25f);
  EXPECT_TRUE(c.client->GetBool(11));
  EXPECT_FALSE(c.client->GetBool(15));
  EXPECT_EQ(c.client->GetFloat(33), 0.0f) << "never arrived";
  ASSERT_TRUE(c.client->LastPacketAt());
  EXPECT_GE(*c.client->LastPacketAt(), before);
  EXPECT_FALSE(c.client->IsStale(std::chrono::hours(1)));
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(c.client->IsStale(std::chrono::milliseconds(10)));

  auto snap = c.client->Snapshot();
  // Indices 0 and 11 from the answer, plus index 2 from the marker.
  EXPECT_EQ(snap.present.count(), 3u);
  EXPECT_EQ(snap.Get(0), 47.25f);
}

TEST(RrefClient, BadDatagramsAreIgnoredWithoutLosingGoodValues) {
  LogCapture logs;
  Connected c;
  Listening listen(*c.client);
  c.xplane.SendTo(c.client->LocalPort(), rrefAnswer({{0, 10.0f}, {1, 20.0f}}));
  c.Sync(1.0f);

  const auto port = c.client->LocalPort();
  c.xplane.SendTo(port, {'R', 'R', 'E'});                            // short
  c.xplane.SendTo(port, {'R', 'R', 'E', 'F', 0, 0, 0, 0, 0, 0, 0});  // RREF with a NUL, not a comma
  c.xplane.SendTo(port, {'D', 'A', 'T', 'A', '*', 1, 2, 3});         // another X-Plane packet
  Bytes garbage(1000);
  // The first two bytes come out as 11 and 48, so the datagram cannot pass for an RREF answer.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
  c.xplane.SendTo(port, garbage);
  Bytes misaligned = rrefAnswer({{0, 11.0f}});
  // Header 5, one record of 8 and these 3 bytes make 16, so the last record lacks five of its
  // eight bytes.
  misaligned.insert(misaligned.end(), {0x01, 0x00, 0x00});  // a partial record for index 1
  c.xplane.SendTo(port, misaligned);
  c.Sync(2.0f);
  EXPECT_EQ(c.client->GetFloat(0), 11.0f);
  EXPECT_EQ(c.client->GetFloat(1), 20.0f) << "a partial record must not touch index 1";

  // Larger than the receive buffer: the complete records that fit are kept.
  std::vector<std::pair<std::int32_t, float>> many;
  // 8000 records of 8 bytes plus the header are 64005 bytes, still within UDP's limit of 65507
  // over IPv4. Index 2 is diverted to 0 (i = 48 gives 48 % 46 = 2), which leaves the marker alone.
  for (int i = 0; i < 8000; ++i) many.emplace_back(i % 46 == 2 ? 0 : i % 46, static_cast<float>(i));
  c.xplane.SendTo(port, rrefAnswer(many));
  c.Sync(3.0f);

  // Somebody else on the network answering in X-Plane's format is not X-Plane.
  UdpPeer stranger("127.0.0.2");
  // The value cannot be confused with the large answer above: there 666 went to index 22, not 0.
  stranger.SendTo(port, rrefAnswer({{0, 666.0f}}));
  c.Sync(4.0f);
  EXPECT_NE(c.client->GetFloat(0), 666.0f);

  auto text = logs.Text();
  EXPECT_EQ(logs.Count("msg=\"ignoring non-RREF packet\""), 3) << text;
  // The newline pins the end of the field: four characters are logged, without the NUL that
  // follows them.
  EXPECT_NE(text.find("prologue=RREF\n"), std::string::npos) << text;
  EXPECT_NE(text.find("prologue=DATA"), std::string::npos) << text;
  EXPECT_TRUE(logs.Contains("ignoring UDP datagram from another host")) << text;
}

TEST(RrefClient, CloseCancelsEverySubscriptionAndEndsListen) {
  Connected c;
  Listening listen(*c.client);
  ASSERT_TRUE(c.client->Close());
  auto cancels = c.xplane.ReceiveRequests(kDatarefCount);
  ASSERT_EQ(cancels.size(), kDatarefCount);
  std::set<std::int32_t> indices;
  for (auto& r : cancels) {
    EXPECT_EQ(r.frequency, 0);
    indices.insert(r.index);
  }
  EXPECT_EQ(indices.size(), kDatarefCount);
  // The context has not been cancelled here, so Close alone must have ended Listen.
  listen.Join();
  EXPECT_TRUE(listen.result) << "a closed client ends Listen without an error";
  EXPECT_TRUE(c.client->Close()) << "a second close is harmless";
  EXPECT_FALSE(c.client->Resubscribe());
}

TEST(RrefClient, ListenEndsWithTheContextError) {
  Connected c;
  Context parent;
  Listening listen(*c.client, parent);
  parent.Cancel();
  listen.Join();
  ASSERT_FALSE(listen.result);
  EXPECT_EQ(listen.result.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(listen.result.error().Text(), "context canceled");
}

TEST(RrefClient, ResubscribeSendsEverySubscriptionAgain) {
  Connected c;
  ASSERT_TRUE(c.client->Resubscribe());
  auto again = c.xplane.ReceiveRequests(kDatarefCount);
  EXPECT_EQ(again.size(), kDatarefCount);
  for (auto& r : again) EXPECT_EQ(r.frequency, 1);
}

TEST(RrefClient, UnresolvableHostFailsToCreate) {
  // The .invalid domain is reserved and never resolves. Only the start of the message is compared,
  // since the resolver's own text differs between systems.
  auto c = Client::New("no-such-host.invalid", 49000, 1);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Text().starts_with("resolve xplane address: lookup no-such-host.invalid: "))
      << c.error().Text();
}

}  // namespace
}  // namespace vorna::xplane::testing
