/*
 * Gives TCP connections and listeners blocking calls that can still time out, be cancelled or be
 * closed from another thread. Reads, accepts, lookups and connects start an asynchronous Asio
 * operation whose handler sets a local `finished` flag, and runUntil drives the io_context on the
 * calling thread until that flag is set or a reason to give up appears. The caller that gives up
 * must then cancel and keep running the io_context until the handler has fired, because the
 * handlers refer to locals of the call. dial and Accept both end by handing a connected Impl to a
 * new TcpConn.
 */
#include "core/net.h"

// Same Asio configuration as the vorna_asio target, which core does not link.
#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#ifndef ASIO_NO_DEPRECATED
#define ASIO_NO_DEPRECATED
#endif

#include <fmt/format.h>

#include <asio.hpp>
#include <cstring>
#include <functional>
#include <vector>

#include "core/files.h"

namespace vorna::net {
namespace {

using asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// Blocking calls wake at least this often to notice a cancelled context or a close on another
// thread; short enough that shutting a connection down feels instant, long enough to cost nothing.
constexpr auto kPollSlice = std::chrono::milliseconds(50);

std::string endpointText(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// The operating system's text for an error, in the lower-case style of our log.
std::string osText(const std::error_code& ec) {
  // Asio has a system category of its own beside the standard one, and both carry plain operating
  // system error numbers. Others, such as Asio's end-of-file and resolver errors, only have
  // meaning through message().
  if (ec.category() == asio::system_category() || ec.category() == std::system_category())
    return files::systemErrorText(ec.value());
  std::string s = ec.message();
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Runs `io` until `finished` turns true, the deadline passes, or `ctx` ends. Returns why it stopped
// waiting; the caller cancels the operation and drains the handler.
enum class Wait { Finished, TimedOut, Cancelled, Closed };

// The io_context never runs out of work (each owner keeps a work guard), so waiting for one
// operation costs no stop-and-restart of the scheduler.
Wait runUntil(asio::io_context& io, const bool& finished, const Context* ctx, Deadline deadline,
              const std::atomic<bool>* closed) {
  // `finished` can be a plain bool because the handler that sets it runs inside run_one_until, on
  // this same thread.
  while (!finished) {
    auto slice = SteadyClock::now() + kPollSlice;
    // A deadline 20 ms away shortens the wait from 50 ms to 20 ms, so a timeout does not overshoot
    // by the rest of a slice.
    if (deadline && *deadline < slice) slice = *deadline;
    io.run_one_until(slice);
    // Completion is tested before the reasons to give up, so a result that came in during the last
    // slice wins over a close, a cancel or a passed deadline.
    if (finished) break;
    if (closed && closed->load()) return Wait::Closed;
    if (ctx && ctx->Done()) return Wait::Cancelled;
    if (deadline && SteadyClock::now() >= *deadline) return Wait::TimedOut;
  }
  return Wait::Finished;
}

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

}  // namespace

Result<HostPort> splitHostPort(std::string_view address) {
  auto missingPort = [&] {
    return fail(fmt::format("address {}: missing port in address", address), ErrorKind::Invalid);
  };
  std::string_view host, port;
  if (!address.empty() && address.front() == '[') {
    // For "[::1]:5111" the bracket is found at index 4, so the host is the 3 characters from index
    // 1 and the port starts at index 6.
    auto close = address.find(']');
    if (close == std::string_view::npos)
      return fail(fmt::format("address {}: missing ']' in address", address), ErrorKind::Invalid);
    host = address.substr(1, close - 1);
    if (close + 1 >= address.size() || address[close + 1] != ':') return missingPort();
    port = address.substr(close + 2);
  } else {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return missingPort();
    host = address.substr(0, colon);
    // The split was at the last colon, so another one in the host means an unbracketed IPv6
    // address, where "::1:80" could be read in two ways.
    if (host.find(':') != std::string_view::npos)
      return fail(fmt::format("address {}: too many colons in address", address), ErrorKind::Invalid);
    port = address.substr(colon + 1);
  }
  unsigned value = 0;
  // Five digits give at most 99999, so `value` cannot overflow below and the range check can wait
  // until after the loop. Leading zeros pass: "00080" is port 80.
  if (port.empty() || port.size() > 5)
    return fail(fmt::format("address {}: invalid port", address), ErrorKind::Invalid);
  for (char c : port) {
    if (c < '0' || c > '9') return fail(fmt::format("address {}: invalid port", address), ErrorKind::Invalid);
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return fail(fmt::format("address {}: invalid port", address), ErrorKind::Invalid);
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

std::string joinHostPort(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// All or nothing: a request for more than is left copies no bytes but uses up the rest, so a later
// non-empty read reports "EOF". An empty request succeeds even at the end.
Result<void> SpanSource::ReadFull(std::span<std::uint8_t> out) {
  std::size_t left = data_.size() - pos_;
  if (out.size() > left) {
    pos_ = data_.size();
    return fail(left == 0 ? "EOF" : "unexpected EOF", ErrorKind::Io);
  }
  // memcpy must not be given a null pointer even for zero bytes, and an empty span may hold one.
  if (!out.empty()) std::memcpy(out.data(), data_.data() + pos_, out.size());
  pos_ += out.size();
  return {};
}

// Each connection has an io_context of its own, so a thread waiting on one connection never runs
// another's handlers. `io` comes first because the members after it use it and must be destroyed
// before it.
struct TcpConn::Impl {
  asio::io_context io;
  WorkGuard work{io.get_executor()};
  tcp::socket sock{io};
  // Held for a whole ReadFull, since the buffer positions and the running of `io` belong to one
  // reader at a time.
  std::mutex readMu;
  std::atomic<bool> closed{false};
  std::string local, remote;
  // Bytes received but not yet asked for: small reads (a 4-byte size, then a body) come out of
  // one system call instead of one each.
  std::vector<std::uint8_t> rbuf = std::vector<std::uint8_t>(64 * 1024);
  // The unread bytes are rbuf[rpos, rlen); the two being equal means the buffer is empty.
  std::size_t rpos = 0, rlen = 0;

  // Moves as many buffered bytes as fit into `dst` and returns the number, which is 0 when the
  // buffer is empty.
  std::size_t Take(std::span<std::uint8_t> dst) {
    std::size_t n = std::min(dst.size(), rlen - rpos);
    if (n > 0) std::memcpy(dst.data(), rbuf.data() + rpos, n);
    rpos += n;
    return n;
  }

  // Keeps both addresses as text while the socket is connected, because the peer's can no longer
  // be asked for afterwards and error messages still need it. An address that cannot be read stays
  // empty.
  void Describe() {
    std::error_code ec;
    auto l = sock.local_endpoint(ec);
    if (!ec) local = endpointText(l);
    auto r = sock.remote_endpoint(ec);
    if (!ec) remote = endpointText(r);
  }
  std::string Prefix(const char* op) const { return fmt::format("{} tcp {}->{}", op, local, remote); }
  Error ClosedError(const char* op) const {
    return Error(Prefix(op) + ": use of closed network connection", ErrorKind::Closed);
  }
};

TcpConn::TcpConn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TcpConn::~TcpConn() {
  std::error_code ec;
  impl_->sock.close(ec);
}

Result<void> TcpConn::ReadFull(std::span<std::uint8_t> out, const Context* ctx, Deadline deadline) {
  Impl& c = *impl_;
  std::lock_guard lock(c.readMu);
  if (c.closed) return fail(c.ClosedError("read"));
  // Bytes left over from an earlier receive are used first. When they are enough, the call returns
  // without looking at the context or the deadline.
  std::size_t got = c.Take(out);
  if (got == out.size()) return {};

  bool finished = false;
  std::error_code result;
  // A named std::function, because the handler has to start the next read with itself as the
  // handler again.
  std::function<void(const std::error_code&, std::size_t)> onRead;
  auto readMore = [&] { c.sock.async_read_some(asio::buffer(c.rbuf.data(), c.rbuf.size()), onRead); };
  onRead = [&](const std::error_code& ec, std::size_t n) {
    // Each receive overwrites the buffer from the start. Nothing is lost, because another one is
    // started only while `out` is still short, and then Take has emptied the buffer.
    c.rpos = 0;
    c.rlen = n;
    got += c.Take(out.subspan(got));
    if (got == out.size() || ec) {
      // A full `out` counts as success whatever the error code says; an error matters only when
      // bytes are missing.
      result = got == out.size() ? std::error_code() : ec;
      finished = true;
      return;
    }
    readMore();
  };
  readMore();
  Wait why = runUntil(c.io, finished, ctx, deadline, &c.closed);
  if (why != Wait::Finished) {
    std::error_code ignored;
    // The pending handler writes to `got`, `result` and `out`, so it has to run before this call
    // returns.
    c.sock.cancel(ignored);
    while (!finished) c.io.run_one();
    if (!result) return {};  // the data arrived just as we gave up
  }
  if (!result) return {};
  if (why == Wait::Cancelled) return fail("context canceled", ErrorKind::Cancelled);
  if (why == Wait::TimedOut) return fail(c.Prefix("read") + ": i/o timeout", ErrorKind::Timeout);
  // Tested before end of file, because our own Close shuts the socket down and a woken read then
  // sees an ordinary EOF. Wait::Closed ends up here too.
  if (c.closed) return fail(c.ClosedError("read"));
  // If the peer ends after 2 bytes of a 4-byte read, `got` is 2 and the text is "unexpected EOF";
  // plain "EOF" means the stream ended before this read got a byte.
  if (result == asio::error::eof) return fail(got == 0 ? "EOF" : "unexpected EOF", ErrorKind::Io);
  return fail(c.Prefix("read") + ": read: " + osText(result), ErrorKind::Io);
}

Result<void> TcpConn::WriteAll(std::span<const std::uint8_t> data) {
  Impl& c = *impl_;
  if (c.closed) return fail(c.ClosedError("write"));
  std::error_code ec;
  asio::write(c.sock, asio::buffer(data.data(), data.size()), ec);
  if (!ec) return {};
  // Checked again because a Close on another thread makes a blocked write fail, and the caller
  // should see the close rather than the socket error.
  if (c.closed) return fail(c.ClosedError("write"));
  return fail(c.Prefix("write") + ": write: " + osText(ec), ErrorKind::Io);
}

Result<void> TcpConn::Close() {
  Impl& c = *impl_;
  // The exchange lets only the first caller go on. The flag is set before the shutdown so that a
  // thread woken by it already finds `closed` true.
  if (c.closed.exchange(true)) return fail(c.ClosedError("close"));
  // Shutting down (rather than closing the descriptor) wakes a reader or writer blocked on another
  // thread without pulling the socket out from under it; the descriptor goes with the object.
  std::error_code ignored;
  c.sock.shutdown(tcp::socket::shutdown_both, ignored);
  return {};
}

std::string TcpConn::LocalAddress() const { return impl_->local; }
std::string TcpConn::RemoteAddress() const { return impl_->remote; }

Result<std::unique_ptr<TcpConn>> dial(const Context& ctx, std::string_view address, std::chrono::milliseconds timeout) {
  auto hp = splitHostPort(address);
  if (!hp) return fail(wrap("dial tcp", hp.error()));
  // One deadline covers the lookup and all connection attempts together, so a slow address leaves
  // less time for the next.
  const Deadline deadline = SteadyClock::now() + timeout;

  auto impl = std::make_unique<TcpConn::Impl>();
  asio::io_context& io = impl->io;

  // Resolve (IP literals resolve at once; names may take a round trip).
  tcp::resolver resolver(io);
  tcp::resolver::results_type endpoints;
  bool finished = false;
  std::error_code rec;
  resolver.async_resolve(hp->host, std::to_string(hp->port),
                         [&](const std::error_code& ec, tcp::resolver::results_type r) {
                           rec = ec;
                           endpoints = std::move(r);
                           finished = true;
                         });
  Wait why = runUntil(io, finished, &ctx, deadline, nullptr);
  if (why != Wait::Finished) {
    resolver.cancel();
    while (!finished) io.run_one();
    if (why == Wait::Cancelled)
      return fail(fmt::format("dial tcp: lookup {}: operation was canceled", hp->host), ErrorKind::Cancelled);
    return fail(fmt::format("dial tcp: lookup {}: i/o timeout", hp->host), ErrorKind::Timeout);
  }
  if (rec || endpoints.empty())
    return fail(fmt::format("dial tcp: lookup {}: no such host", hp->host), ErrorKind::NotFound);

  Error last;
  for (const auto& entry : endpoints) {
    const std::string target = endpointText(entry.endpoint());
    std::error_code ignored;
    // A failed attempt leaves the socket open for its address family, and the next address may be
    // of the other one; async_connect opens a closed socket for the family it needs.
    if (impl->sock.is_open()) impl->sock.close(ignored);
    finished = false;
    std::error_code cec;
    impl->sock.async_connect(entry.endpoint(), [&](const std::error_code& ec) {
      cec = ec;
      finished = true;
    });
    why = runUntil(io, finished, &ctx, deadline, nullptr);
    if (why != Wait::Finished) {
      impl->sock.cancel(ignored);
      while (!finished) io.run_one();
      // The connection was made while we were cancelling, so it is kept.
      if (!cec) why = Wait::Finished;
    }
    // Cancelling or running out of time ends the whole dial; only a failed connect moves on to the
    // next address.
    if (why == Wait::Cancelled)
      return fail(fmt::format("dial tcp {}: operation was canceled", target), ErrorKind::Cancelled);
    if (why == Wait::TimedOut) return fail(fmt::format("dial tcp {}: i/o timeout", target), ErrorKind::Timeout);
    if (!cec) {
      impl->sock.set_option(tcp::no_delay(true), ignored);  // requests are small and latency matters
      impl->Describe();
      return std::make_unique<TcpConn>(std::move(impl));
    }
    // Overwritten by each failed address, so the caller sees the error of the last one tried.
    last = Error(fmt::format("dial tcp {}: connect: {}", target, osText(cec)),
                 cec == asio::error::connection_refused ? ErrorKind::Unavailable : ErrorKind::Io);
  }
  return fail(last);
}

struct TcpListener::Impl {
  asio::io_context io;
  WorkGuard work{io.get_executor()};
  tcp::acceptor acceptor{io};
  std::mutex acceptMu;
  std::atomic<bool> closed{false};
};

TcpListener::TcpListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TcpListener::~TcpListener() {
  std::error_code ec;
  impl_->acceptor.close(ec);
}

// Asks the socket itself, so a listener opened on port 0 reports the port it was given. The result
// is 0 if the address cannot be read.
std::uint16_t TcpListener::Port() const {
  std::error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

// Only raises the flag: a waiting Accept notices it within one 50 ms slice, and the destructor
// closes the socket.
void TcpListener::Close() { impl_->closed = true; }

Result<std::unique_ptr<TcpConn>> TcpListener::Accept(const Context& ctx) {
  Impl& l = *impl_;
  std::lock_guard lock(l.acceptMu);
  if (l.closed) return fail("accept: use of closed network connection", ErrorKind::Closed);
  auto conn = std::make_unique<TcpConn::Impl>();
  bool finished = false;
  std::error_code aec;
  // The accepted socket is tied to conn->io while the handler runs on the listener's `io`, so the
  // new connection does not depend on the listener afterwards.
  l.acceptor.async_accept(conn->io, [&](const std::error_code& ec, tcp::socket s) {
    aec = ec;
    if (!ec) conn->sock = std::move(s);
    finished = true;
  });
  Wait why = runUntil(l.io, finished, &ctx, std::nullopt, &l.closed);
  // A connection accepted during the cancel is dropped together with `conn`.
  if (why != Wait::Finished) {
    std::error_code ignored;
    l.acceptor.cancel(ignored);
    while (!finished) l.io.run_one();
    if (why == Wait::Cancelled) return fail("context canceled", ErrorKind::Cancelled);
    return fail("accept: use of closed network connection", ErrorKind::Closed);
  }
  if (aec) return fail("accept: " + osText(aec), ErrorKind::Io);
  std::error_code ignored;
  conn->sock.set_option(tcp::no_delay(true), ignored);
  conn->Describe();
  return std::make_unique<TcpConn>(std::move(conn));
}

Result<std::unique_ptr<TcpListener>> listen(std::string_view host, std::uint16_t port) {
  auto impl = std::make_unique<TcpListener::Impl>();
  std::error_code ec;
  // Takes IP addresses only; a name such as "localhost" is refused, as no lookup is made.
  auto addr = asio::ip::make_address(std::string(host), ec);
  const std::string where = joinHostPort(host, port);
  if (ec) return fail(fmt::format("listen tcp {}: invalid address", where), ErrorKind::Invalid);
  tcp::endpoint ep(addr, port);
  impl->acceptor.open(ep.protocol(), ec);
  // Each step runs only if those before it worked, so `ec` holds the first failure. On POSIX
  // systems reuse_address lets a restarted program bind while old connections are still in
  // TIME_WAIT.
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(fmt::format("listen tcp {}: bind: {}", where, osText(ec)), ErrorKind::Io);
  return std::make_unique<TcpListener>(std::move(impl));
}

}  // namespace vorna::net
