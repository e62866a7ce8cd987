// The protocol client against a hand-driven server and against the emulator's misbehaving modes.
#include <gtest/gtest.h>

#include "helpers.h"
#include "simconnect/client.h"
#include "simconnect/server.h"

namespace vorna::simconnect {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::LogCapture;
using testing::ScriptServer;

// Each client here speaks protocol 5, which the handshake test reads back from the wire. Only the
// misbehaviour test passes its own timeouts.
Client newClient(ClientTimeouts t = {}) { return Client(PacketBuilder(5), "Vornalog", t); }

TEST(ClientConnect, HandshakeNumbersOpenZeroAndNextOne) {
  LogCapture logs;
  ScriptServer srv;
  auto c = newClient();
  ASSERT_TRUE(c.Connect(Context(), srv.Address()));
  EXPECT_EQ(c.ServerApp(), "KittyHawk");
  EXPECT_EQ(c.ServerVersion(), "11.0.62651.3");
  ASSERT_TRUE(c.SubscribeToSystemEvent(102, "Sim"));
  // ScriptServer collects packets on its own thread, so the test has to wait for them. Asserting
  // the count also guards the p[0] and p[1] accesses below.
  ASSERT_EQ(srv.WaitForPackets(2), 2u);
  auto p = srv.Received();
  EXPECT_EQ(p[0].type, 0xF0000001u);
  EXPECT_EQ(p[0].seq, 0u);
  // The size counts the whole packet: the 16-byte header that ScriptServer reads first, plus 280
  // bytes of payload.
  EXPECT_EQ(p[0].size, 296u);
  EXPECT_EQ(p[0].proto, 5u);
  // On the wire a request type carries 0xF0000000 on top of its number. ScriptServer masks those
  // bits off when it looks for the open packet, type 1.
  EXPECT_EQ(p[1].type, 0xF0000017u);
  EXPECT_EQ(p[1].seq, 1u);
  EXPECT_TRUE(logs.Contains("msg=\"connecting to SimConnect\" addr=\"" + srv.Address() + "\""));
  EXPECT_TRUE(logs.Contains("msg=\"connected to SimConnect\" server_app=KittyHawk server_version=11.0.62651.3"));
}

struct OpenModeCase {
  const char* name;
  fakesim::OpenMode mode;
  std::string error;  // "%a" in it stands for the address
};

TEST(ClientConnect, ServerMisbehaviourGivesClearErrors) {
  // The oversized case announces 2147483648 bytes, which is 2^31 and one more than a signed 32-bit
  // integer can hold, so the expected text also shows that the size is treated as unsigned.
  const OpenModeCase cases[] = {
      {"reject", fakesim::OpenMode::Reject, "server rejected connection: exception VERSION_MISMATCH (5)"},
      {"garbage", fakesim::OpenMode::Garbage, "read open response: packet too small: 5 bytes"},
      {"oversized", fakesim::OpenMode::Oversized,
       "read open response: packet too large: 2147483648 bytes (limit 1048576)"},
      {"close mid packet", fakesim::OpenMode::CloseMidPacket, "read open response: read packet body: unexpected EOF"},
      {"silent", fakesim::OpenMode::Silent, "read open response: read packet size: read tcp "},
  };
  for (const auto& tc : cases) {
    fakesim::SimConnectServerOptions o;
    o.openMode = tc.mode;
    auto srv = fakesim::SimConnectServer::Start(fakesim::AirportTable::Builtin(), {}, o);
    ASSERT_TRUE(srv) << srv.error().Text();
    // The silent server never answers, so that case lasts as long as the timeouts given here.
    auto c = newClient({std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
    auto r = c.Connect(Context(), "127.0.0.1:" + std::to_string((*srv)->Port()));
    ASSERT_FALSE(r) << tc.name;
    // Only the start of the text is compared, because in the silent case the rest varies from run
    // to run; its fixed ending is checked separately below.
    EXPECT_EQ(r.error().Text().substr(0, tc.error.size()), tc.error) << tc.name << ": " << r.error().Text();
    if (tc.mode == fakesim::OpenMode::Silent) {
      EXPECT_TRUE(r.error().Text().ends_with(": i/o timeout")) << r.error().Text();
    }
    // Every failure closes the connection it made.
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while ((*srv)->Connections() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // The server notices the close on its own thread, hence the polling above. The loop may also
    // end at its deadline, so this check decides.
    EXPECT_EQ((*srv)->Connections(), 0) << tc.name;
  }
}

TEST(ClientConnect, UnexpectedFirstPacket) {
  ScriptServer srv(false);
  auto c = newClient();
  // Connect blocks until a first packet arrives, so the reply has to come from another thread.
  // WaitConnected returns true only once the open packet was read, which keeps the reply behind
  // the request.
  std::jthread answer([&] {
    if (srv.WaitConnected()) srv.Send(testing::recvPacket(4, Bytes().U32(0).U32(1).U32(2)));
  });
  auto r = c.Connect(Context(), srv.Address());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "unexpected response ID: 4 (expected 2)");
}

TEST(ClientConnect, ShortOpenResponseStillConnects) {
  LogCapture logs;
  ScriptServer srv(false);
  auto c = newClient();
  std::jthread answer([&] {
    // Text pads "Tiny" with zeros to 16 bytes, far short of the 256-byte name field in a full
    // response. The packet ID alone is enough to connect; the missing details are only logged.
    if (srv.WaitConnected()) srv.Send(testing::recvPacket(2, Bytes().Text("Tiny", 16)));
  });
  ASSERT_TRUE(c.Connect(Context(), srv.Address()));
  EXPECT_TRUE(
      logs.Contains("failed to parse open response details\" error=\"open response payload too small: 16 bytes\""));
}

TEST(ClientConnect, NothingListening) {
  int port;
  {
    // Port 0 makes the system pick a free port. The listener goes out of scope before the dial, so
    // the connection is refused rather than left waiting.
    auto l = net::listen("127.0.0.1", 0);
    port = (*l)->Port();
  }
  auto c = newClient();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  auto r = c.Connect(Context(), addr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "dial " + addr + ": dial tcp " + addr + ": connect: connection refused");
  EXPECT_FALSE(c.Connect(Context(), "no-port-here"));
}

TEST(ClientConnect, CancelledContextStopsTheWait) {
  ScriptServer srv(false);
  auto c = newClient();
  Context ctx;
  std::jthread cancel([&] {
    // Cancelling before the open packet has arrived could interrupt the dial instead of the read
    // and give another error text. The result is ignored on purpose: after a timeout the cancel
    // still ends Connect.
    srv.WaitConnected();
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r = c.Connect(ctx, srv.Address());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "read open response: read packet size: context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A connected client and its listener, for the dispatch tests.
struct Listening {
  ScriptServer srv;
  Client client = newClient();
  Context ctx;
  // Written by the listening thread and read only after the join in Finish, so it needs no lock.
  std::optional<Result<void>> result;
  // Declared last and so destroyed first: its destructor joins while the client, context and
  // result it uses still exist.
  std::jthread thread;

  void Start() {
    ASSERT_TRUE(client.Connect(Context(), srv.Address()));
    thread = std::jthread([this] { result = client.Listen(ctx); });
  }
  // Blocks until Listen returns, so the caller must first have ended it by a cancel, a close, a
  // hang-up or a bad packet.
  Result<void> Finish() {
    thread.join();
    return *result;
  }
};

TEST(ClientListen, DispatchesByTypeAndLogsTheRest) {
  LogCapture logs;
  Listening l;
  std::mutex mu;
  std::vector<std::uint32_t> seen;
  l.client.OnRecv(8, [&](const RecvPacket& p) {
    std::lock_guard lock(mu);
    // Packs ID and payload size into one number: ID 8 with a single 4-byte word gives 8 * 1000 + 4
    // = 8004.
    seen.push_back(p.Header.ID * 1000 + static_cast<std::uint32_t>(p.Payload.size()));
  });
  // A second registration for the same ID replaces the first, so this handler must not run.
  l.client.OnRecv(4, [&](const RecvPacket&) { FAIL() << "replaced handler ran"; });
  l.client.OnRecv(4, [&](const RecvPacket& p) {
    std::lock_guard lock(mu);
    seen.push_back(p.Header.ID * 1000 + static_cast<std::uint32_t>(p.Payload.size()));
  });
  l.Start();
  l.srv.Send(testing::recvPacket(8, Bytes().U32(1)));
  l.srv.Send(testing::recvPacket(7));                                  // no handler
  // The payload order is code, send ID, parameter index, while the log line prints the index
  // before the send ID.
  l.srv.Send(testing::recvPacket(1, Bytes().U32(30).U32(17).U32(2)));  // exception with an unknown code
  l.srv.Send(testing::recvPacket(1, Bytes().U32(7)));                  // exception cut short
  l.srv.Send(testing::recvPacket(4));                                  // empty payload
  ASSERT_TRUE(logs.WaitFor("unhandled recv\" id=7 size=12"));
  ASSERT_TRUE(logs.WaitFor("msg=\"SimConnect exception\" code=30 exception=UNKNOWN param_index=2 send_id=17"));
  // Only the code was sent, so the two missing words are reported as 0.
  ASSERT_TRUE(logs.WaitFor("msg=\"SimConnect exception\" code=7 exception=NAME_UNRECOGNIZED param_index=0 send_id=0"));
  auto deadline = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    {
      // The lock is released before the sleep, otherwise the handlers could not add to the list
      // while the test waits.
      std::lock_guard lock(mu);
      if (seen.size() == 2 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{8004, 4000}));
  }
  l.ctx.Cancel();
  auto r = l.Finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "context canceled");
}

TEST(ClientListen, EndsOnBadInputWithTheCause) {
  // Size 11 is one byte less than the 12-byte header, the smallest valid packet.
  struct Case {
    const char* name;
    std::function<void(ScriptServer&)> act;
    const char* error;
  } cases[] = {
      {"size 11", [](ScriptServer& s) { s.Send(Bytes().U32(11).U32(5).U32(2).b); },
       "read packet: packet too small: 11 bytes"},
      {"hostile size", [](ScriptServer& s) { s.Send(Bytes().U32(0x7FFFFFFF).b); },
       "read packet: packet too large: 2147483647 bytes (limit 1048576)"},
      {"hang-up mid packet",
       [](ScriptServer& s) {
         // Announces 100 bytes but sends 8, so the stream ends inside the body and the EOF is
         // unexpected. A hang-up before any byte of a packet gives a plain EOF.
         s.Send(Bytes().U32(100).U32(5).b);
         s.HangUp();
       },
       "read packet: read packet body: unexpected EOF"},
      {"hang-up", [](ScriptServer& s) { s.HangUp(); }, "read packet: read packet size: EOF"},
  };
  for (auto& tc : cases) {
    // Each case ends its connection, so each needs a fresh server and client.
    Listening l;
    l.Start();
    tc.act(l.srv);
    auto r = l.Finish();
    ASSERT_FALSE(r) << tc.name;
    EXPECT_EQ(r.error().Text(), tc.error) << tc.name;
  }
}

TEST(ClientListen, CloseFromAnotherThreadEndsIt) {
  Listening l;
  l.Start();
  // Gives the other thread time to block in its read, so that Close has to wake it.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(l.client.Close());
  auto r = l.Finish();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().ends_with("use of closed network connection")) << r.error().Text();
  EXPECT_FALSE(l.client.AddToDataDefinition(1, "TITLE", "", 9));  // writes after close fail too
}

TEST(ClientSend, ConcurrentSendersGetDistinctNumbersInWireOrder) {
  ScriptServer srv;
  auto c = newClient();
  ASSERT_TRUE(c.Connect(Context(), srv.Address()));
  constexpr int kThreads = 4, kEach = 50;
  {
    // The threads are joined at the end of this block, so every send has returned before the
    // packets are counted.
    std::vector<std::jthread> senders;
    for (int t = 0; t < kThreads; ++t)
      senders.emplace_back([&c, t] {
        for (int i = 0; i < kEach; ++i) ASSERT_TRUE(c.SubscribeToSystemEvent(static_cast<std::uint32_t>(t), "Sim"));
      });
  }
  // 4 threads with 50 packets each, plus the open packet, make 201.
  ASSERT_EQ(srv.WaitForPackets(1 + kThreads * kEach), 1u + kThreads * kEach);
  auto p = srv.Received();
  // Number i at position i shows both that no number is used twice and that packets are written in
  // the order they were numbered. Taking a number and writing the packet must therefore be one
  // step for concurrent senders.
  for (std::size_t i = 0; i < p.size(); ++i) ASSERT_EQ(p[i].seq, i) << "packet " << i;
}

}  // namespace
}  // namespace vorna::simconnect
