/*
 * Carries one SimConnect connection over TCP, from the open exchange to the packet loop. Connect
 * publishes the connection before its first write, because send looks it up under the lock; the
 * request methods only encode a payload and pass it to send. Listen takes its own reference and
 * reads until the context ends or reading fails, handing packets to the handler registered for
 * their type. Connect reads the open response itself, so it must have returned before Listen
 * starts.
 */
#include "simconnect/client.h"

#include <fmt/format.h>

#include "core/log.h"

namespace vorna::simconnect {

Client::Client(PacketBuilder pb, std::string appName, Timeouts timeouts)
    : appName_(std::move(appName)), timeouts_(timeouts), pb_(pb) {}

Client::~Client() = default;

// Tells only that a dial has succeeded: conn_ is not reset, so this stays true after Close or a
// failed handshake.
bool Client::HasConnection() const {
  std::lock_guard lock(mu_);
  return conn_ != nullptr;
}

Result<void> decodeOpenResponse(std::span<const std::uint8_t> payload, std::string& serverApp,
                                std::string& serverVersion) {
  if (payload.size() < 256) return fail(fmt::format("open response payload too small: {} bytes", payload.size()));
  PayloadReader r(payload);
  serverApp = r.ReadString(256).value_or("");
  std::uint32_t v[4];
  for (auto& x : v) x = r.ReadUint32().value_or(0);
  serverVersion = fmt::format("{}.{}.{}.{}", v[0], v[1], v[2], v[3]);
  return {};
}

Result<void> Client::Connect(const Context& ctx, std::string_view address) {
  log::info("connecting to SimConnect", {{"addr", address}});
  auto dialed = net::dial(ctx, address, timeouts_.dial);
  if (!dialed) return fail(wrap(fmt::format("dial {}", address), dialed.error()));
  // Shared, because Close and Listen copy the pointer under the lock and go on using it after
  // releasing it.
  std::shared_ptr<net::TcpConn> conn = std::move(*dialed);
  {
    std::lock_guard lock(mu_);
    conn_ = conn;
  }
  auto closeWith = [&](std::string_view what, const Error& cause) {
    (void)conn->Close();
    return fail(wrap(what, cause));
  };

  if (auto r = send(request::kOpen, encodeOpen(appName_)); !r) return closeWith("send open", r.error());

  // One absolute deadline for the whole response, however many reads it takes: with 10 seconds
  // allowed, a first read lasting 4 leaves 6 for the rest.
  auto deadline = std::chrono::steady_clock::now() + timeouts_.openResponse;
  struct DeadlineSource final : net::ByteSource {
    net::TcpConn& c;
    const Context& ctx;
    net::Deadline d;
    DeadlineSource(net::TcpConn& conn, const Context& context, net::Deadline dl) : c(conn), ctx(context), d(dl) {}
    Result<void> ReadFull(std::span<std::uint8_t> out) override { return c.ReadFull(out, &ctx, d); }
  } src(*conn, ctx, deadline);
  auto packet = readRecvPacket(src);
  if (!packet) return closeWith("read open response", packet.error());

  // Only the first packet is examined; anything but an open response ends the attempt and closes
  // the connection.
  switch (packet->Header.ID) {
    case recv::kException: {
      PayloadReader r(packet->Payload);
      std::uint32_t code = r.ReadUint32().value_or(0);
      (void)conn->Close();
      return fail(fmt::format("server rejected connection: exception {} ({})", exceptionText(code), code),
                  ErrorKind::Unavailable);
    }
    case recv::kOpen: {
      // Details that cannot be parsed cost only the name and version in the log; the server has
      // already accepted the connection.
      if (auto r = decodeOpenResponse(packet->Payload, serverApp_, serverVersion_); !r)
        log::warning("failed to parse open response details", {{"error", r.error()}});
      log::info("connected to SimConnect", {{"server_app", serverApp_}, {"server_version", serverVersion_}});
      return {};
    }
    default:
      (void)conn->Close();
      return fail(fmt::format("unexpected response ID: {} (expected {})", packet->Header.ID, recv::kOpen),
                  ErrorKind::Invalid);
  }
}

Result<void> Client::Close() {
  std::shared_ptr<net::TcpConn> conn;
  {
    std::lock_guard lock(mu_);
    // The copy keeps the connection object alive while it is closed outside the lock. Without a
    // connection, closing counts as success.
    conn = conn_;
  }
  if (!conn) return {};
  return conn->Close();
}

// Success means the bytes were written, not that the server accepted the request; a refusal
// arrives later as an exception packet, which Listen logs.
Result<void> Client::send(std::uint32_t type, const std::vector<std::uint8_t>& payload) {
  std::lock_guard lock(mu_);
  if (!conn_) return fail("simconnect: not connected", ErrorKind::Closed);
  // Numbering and writing under one lock: packets reach the wire in sequence order, so the send
  // id in an exception names exactly one request.
  auto packet = pb_.Build(type, payload);
  return conn_->WriteAll(packet);
}

// Adds one variable per call. The call order fixes the order of the values in the data packets, so
// it must match the order in which they are decoded.
Result<void> Client::AddToDataDefinition(std::uint32_t defineId, std::string_view datumName, std::string_view unitsName,
                                         std::uint32_t datumType) {
  return send(request::kAddToDataDefinition, encodeAddToDataDefinition(defineId, datumName, unitsName, datumType));
}

Result<void> Client::RequestDataOnSimObject(std::uint32_t requestId, std::uint32_t defineId, std::uint32_t objectId,
                                            std::uint32_t period) {
  return send(request::kRequestDataOnSimObject, encodeRequestDataOnSimObject(requestId, defineId, objectId, period));
}

Result<void> Client::SubscribeToSystemEvent(std::uint32_t eventId, std::string_view eventName) {
  return send(request::kSubscribeToSystemEvent, encodeSubscribeToSystemEvent(eventId, eventName));
}

Result<void> Client::AddToFacilityDefinition(std::uint32_t defineId, std::string_view fieldName) {
  return send(request::kAddToFacilityDefinition, encodeAddToFacilityDefinition(defineId, fieldName));
}

// The airport data arrives later in packets of its own, so their handlers must be registered
// before this is called.
Result<void> Client::RequestFacilityData(std::uint32_t defineId, std::uint32_t requestId, std::string_view icao,
                                         std::string_view region) {
  return send(request::kRequestFacilityData, encodeRequestFacilityData(defineId, requestId, icao, region));
}

// May be called while Listen runs; a packet already being handled finishes with the old handler. A
// handler for the exception type is never called, as Listen consumes those packets itself.
void Client::OnRecv(std::uint32_t type, Handler handler) {
  std::lock_guard lock(handlersMu_);
  handlers_[type] = std::move(handler);
}

void Client::logException(const RecvPacket& p) const {
  // Words missing from a short payload are logged as 0.
  PayloadReader r(p.Payload);
  std::uint32_t code = r.ReadUint32().value_or(0);
  std::uint32_t sendId = r.ReadUint32().value_or(0);
  std::uint32_t index = r.ReadUint32().value_or(0);
  log::warning("SimConnect exception",
               {{"exception", exceptionText(code)}, {"code", code}, {"send_id", sendId}, {"param_index", index}});
}

// Has no successful return: the end of the context gives Cancelled, a missing connection Closed,
// and a failed read its wrapped cause.
Result<void> Client::Listen(const Context& ctx) {
  std::shared_ptr<net::TcpConn> conn;
  {
    std::lock_guard lock(mu_);
    conn = conn_;
  }
  if (!conn) return fail("read packet: simconnect: not connected", ErrorKind::Closed);
  struct ContextSource final : net::ByteSource {
    net::TcpConn& c;
    const Context& ctx;
    ContextSource(net::TcpConn& conn, const Context& context) : c(conn), ctx(context) {}
    // No deadline, since a quiet simulator is not an error; the context still interrupts the wait.
    Result<void> ReadFull(std::span<std::uint8_t> out) override { return c.ReadFull(out, &ctx, std::nullopt); }
  } src(*conn, ctx);

  while (!ctx.Done()) {
    auto packet = readRecvPacket(src);
    if (!packet) {
      // Ending the context can also make the read fail, so it is checked first to report a
      // cancellation rather than a read error.
      if (ctx.Done()) break;
      return fail(wrap("read packet", packet.error()));
    }
    if (packet->Header.ID == recv::kException) {
      logException(*packet);
      continue;
    }
    // Copied under the lock and run outside it, so a handler can call OnRecv without deadlock, and
    // a replacement cannot destroy the function while it runs.
    Handler handler;
    {
      std::lock_guard lock(handlersMu_);
      if (auto it = handlers_.find(packet->Header.ID); it != handlers_.end()) handler = it->second;
    }
    if (handler) {
      handler(*packet);
    } else {
      log::debug("unhandled recv", {{"id", packet->Header.ID}, {"size", packet->Header.Size}});
    }
  }
  return fail("context canceled", ErrorKind::Cancelled);
}

}  // namespace vorna::simconnect
