#pragma once
// TCP connections and listeners with the deadlines and cancellation the simulator links need.
// Error texts follow the form people know from other network tools:
//   "dial tcp 127.0.0.1:5111: connect: connection refused", "EOF", "read tcp a->b: i/o timeout".
//
// One thread at a time may read; any thread may write (callers serialise writes if they need
// packet boundaries kept). close() may be called from any thread and wakes a blocked reader or
// writer at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace vorna::net {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

// "host:port" or "[v6]:port" → parts; the error texts match the dial errors.
Result<HostPort> splitHostPort(std::string_view address);
// Brackets an IPv6 host.
std::string joinHostPort(std::string_view host, std::uint16_t port);

// Something a whole number of bytes can be read from. "EOF" when nothing at all could be read,
// "unexpected EOF" when the source ended part-way.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<void> ReadFull(std::span<std::uint8_t> out) = 0;
};

// A fixed byte buffer as a source (decoders, tests, fuzzing).
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> data) : data_(data) {}
  Result<void> ReadFull(std::span<std::uint8_t> out) override;
  std::size_t Remaining() const { return data_.size() - pos_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

class TcpConn final : public ByteSource {
 public:
  struct Impl;
  explicit TcpConn(std::unique_ptr<Impl> impl);
  ~TcpConn() override;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  // Reads exactly out.size() bytes, waiting until the deadline (if any) or until ctx ends (if
  // given). A context that ends gives an error of kind Cancelled with the text "context canceled".
  Result<void> ReadFull(std::span<std::uint8_t> out, const Context* ctx, Deadline deadline);
  Result<void> ReadFull(std::span<std::uint8_t> out) override { return ReadFull(out, nullptr, std::nullopt); }

  // Writes all bytes in one go (blocking until the kernel took them or the connection ends).
  Result<void> WriteAll(std::span<const std::uint8_t> data);

  // Ends the connection in both directions. Blocked calls on other threads return with
  // "use of closed network connection". A second close reports the same.
  Result<void> Close();

  std::string LocalAddress() const;
  std::string RemoteAddress() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Connects to "host:port" within `timeout`, giving up early when ctx ends.
Result<std::unique_ptr<TcpConn>> dial(const Context& ctx, std::string_view address, std::chrono::milliseconds timeout);

class TcpListener {
 public:
  struct Impl;
  explicit TcpListener(std::unique_ptr<Impl> impl);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Waits for the next connection until ctx ends or the listener is closed.
  Result<std::unique_ptr<TcpConn>> Accept(const Context& ctx);
  std::uint16_t Port() const;
  void Close();

 private:
  std::unique_ptr<Impl> impl_;
};

// Listens on host:port; port 0 picks a free one (see port()).
Result<std::unique_ptr<TcpListener>> listen(std::string_view host, std::uint16_t port);

}  // namespace vorna::net
