/*
 * Talks to X-Plane over one UDP socket: it asks for each dataref in the table and keeps the latest
 * values that come back. New resolves the address, Connect binds the socket and sends the
 * subscriptions, and Listen then receives datagrams and passes them to HandleDatagram, which
 * stores them under mu_ for the getters. Sending, receiving and reading run on different threads,
 * so sendMu_ covers sends, listenMu_ covers the whole of Listen, and mu_ covers the values and
 * their timestamps. Close raises closed_ first, then waits for listenMu_ before it closes the
 * socket.
 */
#include "xplane/client.h"

#include <fmt/format.h>

#include <array>
#include <asio.hpp>

#include "core/log.h"
#include "xplane/datarefs.h"
#include "xplane/ports.h"

namespace vorna::xplane {
namespace {

using asio::ip::udp;
using SteadyClock = std::chrono::steady_clock;

// An answer carrying the whole table is 5 + 46 * 8 = 373 bytes, so it fits with plenty of room.
constexpr std::size_t kReceiveBuffer = 4096;
// Running out is not an error: Listen abandons that one receive and starts the next.
constexpr auto kReadDeadline = std::chrono::seconds(2);
// How often a waiting Listen looks at Close and the context: short enough that closing feels
// instant, long enough to cost nothing.
constexpr auto kPollSlice = std::chrono::milliseconds(50);

Error contextError() { return Error("context canceled", ErrorKind::Cancelled); }

std::string endpointText(const udp::endpoint& ep) { return fmt::format("{}:{}", ep.address().to_string(), ep.port()); }

}  // namespace

// Defined here so that asio stays out of the header. `io` must be declared before `socket`, which
// is built on it and has to be destroyed first.
struct Client::Socket {
  asio::io_context io;
  udp::socket socket{io};
  udp::endpoint xplane;
};

Result<std::shared_ptr<Client>> Client::New(const std::string& host, int frequency) {
  return New(host, udpPort(), frequency);
}

// Only resolves the name; the socket stays closed until Connect, so nothing is sent yet. The
// lookup blocks the calling thread.
Result<std::shared_ptr<Client>> Client::New(const std::string& host, std::uint16_t port, int frequency) {
  auto sock = std::make_unique<Socket>();
  udp::resolver resolver(sock->io);
  std::error_code ec;
  auto results = resolver.resolve(udp::v4(), host, std::to_string(port), ec);
  // A lookup can succeed and still return no entries, so the empty list gets its own message.
  if (ec || results.empty()) {
    std::string cause = ec ? ec.message() : "no such host";
    return fail(wrap("resolve xplane address", Error(fmt::format("lookup {}: {}", host, cause), ErrorKind::NotFound)));
  }
  sock->xplane = results.begin()->endpoint();
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<Client>(new Client(std::move(sock), frequency));
}

Client::Client(std::unique_ptr<Socket> socket, int frequency) : sock_(std::move(socket)), freq_(frequency) {}

// Closes the socket without cancelling the subscriptions; only Close sends those requests. It is
// defined here because Socket is an incomplete type in the header.
Client::~Client() {
  std::error_code ignored;
  sock_->socket.close(ignored);
}

Result<void> Client::Connect(const Context& ctx) {
  if (ctx.Done()) return fail(contextError());
  std::error_code ec;
  {
    // The lock ends with this block because subscribeAll takes sendMu_ itself, and a std::mutex
    // cannot be locked twice by one thread.
    std::lock_guard lock(sendMu_);
    sock_->socket.open(udp::v4(), ec);
    // Port 0 lets the system choose a free port. Requests leave from the same socket that Listen
    // reads.
    if (!ec) sock_->socket.bind(udp::endpoint(udp::v4(), 0), ec);
    // Non-blocking from the start: Listen's asynchronous receive and the sends of other threads then
    // never change the socket's mode under each other.
    if (!ec) sock_->socket.non_blocking(true, ec);
    if (ec) {
      std::error_code ignored;
      sock_->socket.close(ignored);
      return fail(wrap("listen udp", Error(ec.message(), ErrorKind::Io)));
    }
  }
  log::info("X-Plane RREF client bound",
            {{"local_port", LocalPort()}, {"xplane_addr", XplaneAddress()}, {"freq_hz", freq_}});
  if (auto r = subscribeAll(freq_); !r) {
    std::lock_guard lock(sendMu_);
    std::error_code ignored;
    sock_->socket.close(ignored);
    return fail(wrap("subscribe", r.error()));
  }
  log::info("subscribed to datarefs", {{"count", kDatarefCount}});
  return {};
}

// Stops at the first failed send, so the entries before it have already been requested. The loop
// index goes into the request and comes back in the answers, which ties each value to its table
// slot. As the socket is non-blocking, a full send buffer shows up here as an error instead of a
// wait.
Result<void> Client::subscribeAll(std::int32_t frequency) {
  std::lock_guard lock(sendMu_);
  if (!sock_->socket.is_open()) return fail("use of closed network connection", ErrorKind::Closed);
  for (std::size_t i = 0; i < kDatarefCount; ++i) {
    const auto request = rref::encodeRequest(frequency, static_cast<std::int32_t>(i), kDatarefs[i]);
    std::error_code ec;
    sock_->socket.send_to(asio::buffer(request), sock_->xplane, 0, ec);
    if (ec)
      return fail(
          fmt::format("subscribe {}: write udp {}: {}", kDatarefs[i], endpointText(sock_->xplane), ec.message()),
          ErrorKind::Io);
  }
  return {};
}

// Takes only sendMu_, so it can run while Listen is receiving on another thread.
Result<void> Client::Resubscribe() {
  if (closed_) return fail("use of closed network connection", ErrorKind::Closed);
  if (auto r = subscribeAll(freq_); !r) return fail(wrap("subscribe", r.error()));
  return {};
}

Result<void> Client::Listen(const Context& ctx) {
  std::lock_guard listening(listenMu_);
  Socket& s = *sock_;
  std::array<std::uint8_t, kReceiveBuffer> buffer;
  while (true) {
    if (closed_) return {};
    if (ctx.Done()) return fail(contextError());
    if (!s.socket.is_open()) return fail("read udp: use of closed network connection", ErrorKind::Closed);

    udp::endpoint from;
    bool finished = false;
    std::error_code result;
    std::size_t size = 0;
    // An io_context that has run out of work stays stopped, and run_until would then return at
    // once without receiving anything.
    s.io.restart();
    // The handler writes to locals of this iteration by reference, so the iteration must not end
    // before the handler has run.
    s.socket.async_receive_from(asio::buffer(buffer), from, [&](const std::error_code& ec, std::size_t n) {
      result = ec;
      size = n;
      finished = true;
    });
    const auto deadline = SteadyClock::now() + kReadDeadline;
    while (!finished) {
      // Waits one slice at a time: with 50 ms slices and a 2 s deadline, closed_ and the context
      // are checked about 40 times per silent receive.
      s.io.run_until(std::min(SteadyClock::now() + kPollSlice, deadline));
      if (finished) break;
      if (closed_ || ctx.Done() || SteadyClock::now() >= deadline) {
        std::error_code ignored;
        s.socket.cancel(ignored);
        // cancel only queues the handler with operation_aborted. It still has to run, which the
        // loop below ensures, because it refers to `buffer`, `from` and the result variables.
        s.io.restart();
        while (!finished) s.io.run_one();
        break;
      }
      if (s.io.stopped()) s.io.restart();
    }

    if (result == asio::error::operation_aborted) continue;  // deadline, close or cancel: see the top
    if (result) {
      if (ctx.Done()) return fail(contextError());
      if (closed_) return {};
      return fail(Error(fmt::format("read udp: {}", result.message()), ErrorKind::Io));
    }
    if (size <= 4) continue;
    // Compares the address only, so an answer from a different port of the same host is accepted.
    if (from.address() != s.xplane.address()) {
      log::debug("ignoring UDP datagram from another host", {{"from", endpointText(from)}});
      continue;
    }
    HandleDatagram(std::span<const std::uint8_t>(buffer.data(), size));
  }
}

void Client::HandleDatagram(std::span<const std::uint8_t> datagram) {
  switch (rref::classify(datagram)) {
    case rref::DatagramKind::TooShort:
      return;
    case rref::DatagramKind::Other:
      log::debug("ignoring non-RREF packet", {{"prologue", rref::prologue(datagram)}});
      return;
    case rref::DatagramKind::Answer:
      break;
  }
  rref::ApplyResult applied;
  {
    // Values and both timestamps change under one exclusive lock, so readers never see new values
    // with an old arrival time.
    std::unique_lock lock(mu_);
    applied = rref::applyAnswer(datagram, values_);
    // Set for any datagram classified as an answer, even if none of its records was stored.
    lastPacketAt_ = std::chrono::system_clock::now();
    // Ages are measured on the steady clock, so setting the system clock cannot make data look
    // stale or fresh.
    lastPacketSteady_ = SteadyClock::now();
  }
  if (applied.unknown > 0) log::debug("ignoring RREF records for unknown indices", {{"count", applied.unknown}});
}

float Client::GetFloat(int index) const {
  std::shared_lock lock(mu_);
  return values_.Get(index);
}

bool Client::HasData() const {
  std::shared_lock lock(mu_);
  return values_.Any();
}

std::optional<Client::SystemTime> Client::LastPacketAt() const {
  std::shared_lock lock(mu_);
  return lastPacketAt_;
}

// lastPacketSteady_ means nothing until lastPacketAt_ is set, hence the order of the checks. Data
// exactly `age` old is not yet stale.
bool Client::IsStale(std::chrono::steady_clock::duration age) const {
  std::shared_lock lock(mu_);
  if (!lastPacketAt_) return true;
  return SteadyClock::now() - lastPacketSteady_ > age;
}

// Copies everything under one lock, so the values belong together, unlike several GetFloat calls
// with an answer arriving in between.
rref::Values Client::Snapshot() const {
  std::shared_lock lock(mu_);
  return values_;
}

// The exchange lets only the first call do the work; a later call returns at once, possibly before
// the first has finished.
Result<void> Client::Close() {
  if (closed_.exchange(true)) return {};
  {
    std::lock_guard lock(sendMu_);
    if (sock_->socket.is_open()) {
      for (std::size_t i = 0; i < kDatarefCount; ++i) {
        const auto request = rref::encodeRequest(0, static_cast<std::int32_t>(i), kDatarefs[i]);
        std::error_code ignored;
        sock_->socket.send_to(asio::buffer(request), sock_->xplane, 0, ignored);
      }
    }
  }
  // Listen notices `closed_` within one poll slice and lets go of the socket.
  std::lock_guard listening(listenMu_);
  // Taken again so that a Resubscribe still sending on another thread finishes before the socket
  // goes away.
  std::lock_guard lock(sendMu_);
  std::error_code ignored;
  sock_->socket.close(ignored);
  return {};
}

// Returns 0 while the socket is not open.
std::uint16_t Client::LocalPort() const {
  std::error_code ec;
  auto ep = sock_->socket.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

std::string Client::XplaneAddress() const { return endpointText(sock_->xplane); }

}  // namespace vorna::xplane
