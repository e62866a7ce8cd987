#pragma once
// One SimConnect connection: the open handshake, request sending and the listening loop that
// hands incoming packets to handlers by packet type. There is no reconnection here; the connector
// makes a new adapter and client for every attempt.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/net.h"
#include "simconnect/protocol.h"

namespace vorna::simconnect {

struct ClientTimeouts {
  std::chrono::milliseconds dial{5000};
  std::chrono::milliseconds openResponse{10000};
};

class Client {
 public:
  using Timeouts = ClientTimeouts;
  // Handlers run on the listening thread, one at a time, in arrival order.
  using Handler = std::function<void(const RecvPacket&)>;

  Client(PacketBuilder pb, std::string appName, Timeouts timeouts = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Dials, sends the open packet and waits for the open response. Every failure closes what it opened.
  Result<void> Connect(const Context& ctx, std::string_view address);
  // Closes the connection if there is one; safe from any thread, wakes a blocked Listen.
  Result<void> Close();

  Result<void> AddToDataDefinition(std::uint32_t defineId, std::string_view datumName, std::string_view unitsName,
                                   std::uint32_t datumType);
  Result<void> RequestDataOnSimObject(std::uint32_t requestId, std::uint32_t defineId, std::uint32_t objectId,
                                      std::uint32_t period);
  Result<void> SubscribeToSystemEvent(std::uint32_t eventId, std::string_view eventName);
  Result<void> AddToFacilityDefinition(std::uint32_t defineId, std::string_view fieldName);
  Result<void> RequestFacilityData(std::uint32_t defineId, std::uint32_t requestId, std::string_view icao,
                                   std::string_view region);

  // One handler per packet type; a later registration replaces the earlier one.
  void OnRecv(std::uint32_t type, Handler handler);

  // Reads and dispatches packets until ctx ends (its error is returned) or reading fails
  // ("read packet: <cause>"). Must run on one thread only.
  Result<void> Listen(const Context& ctx);

  // Filled by a successful Connect, fixed afterwards.
  const std::string& ServerApp() const { return serverApp_; }
  const std::string& ServerVersion() const { return serverVersion_; }
  bool HasConnection() const;

 private:
  Result<void> send(std::uint32_t type, const std::vector<std::uint8_t>& payload);
  void logException(const RecvPacket& p) const;

  std::string appName_;
  Timeouts timeouts_;
  std::string serverApp_;
  std::string serverVersion_;

  mutable std::mutex mu_;  // writes with the sequence counter, and the connection pointer
  PacketBuilder pb_;
  std::shared_ptr<net::TcpConn> conn_;
  // Handlers have their own lock so the listener never waits behind a write that is blocked on a
  // peer which is itself waiting for us to read.
  mutable std::mutex handlersMu_;
  std::map<std::uint32_t, Handler> handlers_;
};

// Reads the server name and version from an open response payload.
Result<void> decodeOpenResponse(std::span<const std::uint8_t> payload, std::string& serverApp,
                                std::string& serverVersion);

}  // namespace vorna::simconnect
