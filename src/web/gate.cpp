/*
 * Accepts connections, holds each until its request head is complete, then connects to the local
 * server and copies bytes in both directions. Listening binds the port and queues the first
 * accept; nothing is served until the event loop runs. Each accepted socket gets a session, kept
 * alive by the shared pointers in its pending callbacks. Callbacks run on the thread inside the
 * loop, so sessions and the shared connection count need no locks.
 */
#include "web/gate.h"

#include <fmt/format.h>

#include <array>
#include <asio.hpp>

namespace vorna::web {

using asio::ip::tcp;

struct HeaderGate::Impl {
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  tcp::endpoint server;
  GateOptions options;
  std::size_t open = 0;  // touched only on the gate's thread

  void Accept();
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(HeaderGate::Impl& gate, tcp::socket client)
      : gate_(gate), client_(std::move(client)), server_(gate.io), timer_(gate.io), head_(gate.options.maxHeadBytes) {}

  // Needs a session already owned by a shared_ptr, or shared_from_this would throw; the
  // constructor therefore starts nothing. The count raised here is lowered once in close().
  void Start() {
    ++gate_.open;
    auto self = shared_from_this();
    timer_.expires_after(gate_.options.headDeadline);
    timer_.async_wait([self](std::error_code ec) {
      if (!ec) self->close();
    });
    // Fails when head_ reaches its size limit without the blank line. When the deadline closes the
    // socket, this read ends with an error too, and its second close() does nothing.
    asio::async_read_until(client_, head_, "\r\n\r\n", [self](std::error_code ec, std::size_t) {
      // The deadline covers the head only; left running, it would cut off a long response.
      self->timer_.cancel();
      if (ec) return self->close();
      self->passOn();
    });
  }

 private:
  void passOn() {
    auto self = shared_from_this();
    server_.async_connect(gate_.server, [self](std::error_code ec) {
      if (ec) return self->close();
      // The head and whatever of the body came with it.
      asio::async_write(self->server_, self->head_, [self](std::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->relay(self->client_, self->server_, self->up_, false);
        self->relay(self->server_, self->client_, self->down_, true);
      });
    });
  }

  // Copies from one socket to the other. The client ending its side only ends the request; the
  // server ending its side ends the connection.
  void relay(tcp::socket& from, tcp::socket& to, std::array<char, 16384>& buf, bool fromServer) {
    // The captured references point into this session, so self must travel with them. The next
    // read starts only after the write has finished, because both use buf; a slow receiver thus
    // slows the sender.
    auto self = shared_from_this();
    from.async_read_some(asio::buffer(buf), [self, &from, &to, &buf, fromServer](std::error_code ec, std::size_t n) {
      if (ec) {
        if (fromServer || ec != asio::error::eof) return self->close();
        std::error_code ignored;
        // Passes the end of the request on while the other direction keeps running, so the
        // response can still arrive.
        to.shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      asio::async_write(to, asio::buffer(buf.data(), n),
                        [self, &from, &to, &buf, fromServer](std::error_code ec, std::size_t) {
                          if (ec) return self->close();
                          self->relay(from, to, buf, fromServer);
                        });
    });
  }

  void close() {
    // Closing the sockets aborts pending operations, whose callbacks call close() again; without
    // this guard the connection would be counted down more than once.
    if (closed_) return;
    closed_ = true;
    --gate_.open;
    std::error_code ignored;
    timer_.cancel();
    client_.close(ignored);
    server_.close(ignored);
  }

  HeaderGate::Impl& gate_;
  tcp::socket client_;
  tcp::socket server_;
  asio::steady_timer timer_;
  asio::streambuf head_;
  std::array<char, 16384> up_{}, down_{};
  bool closed_ = false;
};

}  // namespace

void HeaderGate::Impl::Accept() {
  acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
    // Ends the chain of accepts once the acceptor is closed. Other errors fall through to the next
    // accept, so one failed connection does not stop the gate.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!ec) {
      if (open >= options.maxConnections) {
        std::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<Session>(*this, std::move(socket))->Start();
      }
    }
    Accept();
  });
}

Result<std::unique_ptr<HeaderGate>> HeaderGate::Listen(const std::string& host, int port, int serverPort,
                                                       GateOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  std::error_code ec;
  // Parses a numeric address only; a host name is not resolved and returns an error.
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return fail(fmt::format("listen tcp {}:{}: {}", host, port, ec.message()));
  const tcp::endpoint at(address, static_cast<std::uint16_t>(port));
  impl->server = tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<std::uint16_t>(serverPort));
  auto failed = [&](const char* step) {
    return fail(fmt::format("listen tcp {}:{}: {}: {}", host, port, step, ec.message()));
  };
  impl->acceptor.open(at.protocol(), ec);
  if (ec) return failed("socket");
  impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return failed("setsockopt");
  impl->acceptor.bind(at, ec);
  if (ec) return failed("bind");
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen");
  // The pending accept also gives the event loop work; without any, Run would return at once.
  impl->Accept();
  return std::unique_ptr<HeaderGate>(new HeaderGate(std::move(impl)));
}

HeaderGate::HeaderGate(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HeaderGate::~HeaderGate() = default;

// Asks the socket, so listening on port 0 reports the port the system picked.
int HeaderGate::Port() const { return impl_->acceptor.local_endpoint().port(); }

void HeaderGate::Run() { impl_->io.run(); }

// Makes Run return without waiting for open sessions to finish.
void HeaderGate::Stop() { impl_->io.stop(); }

}  // namespace vorna::web
