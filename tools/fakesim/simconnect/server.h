#pragma once
// The simulator side of SimConnect's TCP protocol, enough to stand in for MSFS: it accepts the
// open packet, records data definitions, sends simulation object data packed by the registered
// datum types on every visual frame, sends system events, answers airport facility requests from
// the airport table, and replays a flight profile. It can also misbehave on purpose (reject or
// ignore the open packet, answer with garbage, hang up mid-packet) for the client's error tests.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/net.h"
#include "profiles/airports.h"
#include "profiles/flight_profile.h"

namespace vorna::fakesim {

enum class OpenMode {
  Accept,          // open response
  Reject,          // exception packet with rejectCode
  Silent,          // never answers
  Garbage,         // a packet whose size field says 5 bytes
  Oversized,       // a size field of 2 GiB, then nothing
  CloseMidPacket,  // half an open response, then hangs up
};
Result<OpenMode> parseOpenMode(std::string_view name);  // accept, reject, silent, garbage, oversized, close-mid-packet

struct SimConnectServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port (see Port())
  double fps = 30;         // visual frames per second: data packets per request and second
  OpenMode openMode = OpenMode::Accept;
  std::uint32_t rejectCode = 5;  // VERSION_MISMATCH
  double speedup = 1;            // the profile runs this many times faster than the wall clock
  bool repeat = false;           // start the profile again once it has finished
  bool verbose = false;          // one line per request on stderr
};

class SimConnectServer {
 public:
  static Result<std::unique_ptr<SimConnectServer>> Start(const AirportTable& airports, ProfileOptions profile,
                                                         SimConnectServerOptions options);
  ~SimConnectServer();

  std::uint16_t Port() const;
  void Stop();
  // True once the profile's quit happened (every client got the quit packet and was hung up on).
  bool Quitted() const { return quitted_; }

  // What clients sent, in arrival order (the first few thousand requests), for tests.
  struct Request {
    std::uint32_t type = 0;  // without the 0xF0000000 flag
    std::uint32_t sequence = 0;
    std::vector<std::uint8_t> payload;
  };
  std::vector<Request> Requests() const;
  int Connections() const;
  SimState State() const;
  // Hangs up on every client without a word, as a crashing simulator would.
  void DropConnections();
  // Sends a system event to every subscribed client now (tests of the event handling).
  void Inject(SimEvent e);

  struct Connection;

 private:
  SimConnectServer(const AirportTable& airports, FlightProfile profile, SimConnectServerOptions options);
  void acceptLoop();
  void serve(std::shared_ptr<Connection> c);
  void handle(Connection& c, const Request& r);
  void worldLoop();
  void sendEvent(Connection& c, SimEvent e, const SimState& s);
  void sendData(Connection& c, const SimState& s, bool everyFrame, bool everySecond);
  void answerFacility(Connection& c, const Request& r);
  std::vector<std::shared_ptr<Connection>> connections() const;

  const AirportTable& airports_;
  const ProfileOptions profileOptions_;
  const SimConnectServerOptions opt_;
  std::unique_ptr<net::TcpListener> listener_;
  Context life_;

  mutable std::mutex worldMu_;
  FlightProfile profile_;

  mutable std::mutex connMu_;
  std::vector<std::shared_ptr<Connection>> conns_;
  std::vector<std::jthread> connThreads_;

  mutable std::mutex requestsMu_;
  std::vector<Request> requests_;

  std::atomic<bool> quitted_{false};
  std::jthread acceptThread_;
  std::jthread worldThread_;
};

}  // namespace vorna::fakesim
