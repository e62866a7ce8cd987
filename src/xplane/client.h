#pragma once
// The RREF client: subscribes to the dataref table over UDP and keeps the latest value of each.
// One client per connection. Listen runs on its own thread and is the only writer of the values;
// every reader takes a shared lock. Subscription requests are single datagrams.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "xplane/rref.h"

namespace vorna::xplane {

class Client {
 public:
  using SystemTime = std::chrono::system_clock::time_point;

  // X-Plane at host:port (IPv4). The port defaults to udpPort(). "resolve xplane address: …"
  static Result<std::shared_ptr<Client>> New(const std::string& host, int frequency);
  static Result<std::shared_ptr<Client>> New(const std::string& host, std::uint16_t port, int frequency);

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Binds a local UDP port and subscribes every dataref at the client's frequency.
  Result<void> Connect(const Context& ctx);

  // Receives answers until Close, the end of ctx (its error) or a hard receive error.
  Result<void> Listen(const Context& ctx);

  float GetFloat(int index) const;
  bool GetBool(int index) const { return GetFloat(index) != 0.0f; }
  bool HasData() const;
  std::optional<SystemTime> LastPacketAt() const;
  // True before the first answer, or when the last one is older than `age`.
  bool IsStale(std::chrono::steady_clock::duration age) const;
  rref::Values Snapshot() const;

  // Sends every subscription again: a restarted X-Plane has forgotten them.
  Result<void> Resubscribe();

  // Cancels the subscriptions in X-Plane (frequency 0; errors ignored) and closes the socket.
  Result<void> Close();

  std::uint16_t LocalPort() const;
  std::string XplaneAddress() const;

  // What Listen does with every datagram from X-Plane's address (public for the benchmark).
  void HandleDatagram(std::span<const std::uint8_t> datagram);

 private:
  struct Socket;
  Client(std::unique_ptr<Socket> socket, int frequency);
  Result<void> subscribeAll(std::int32_t frequency);

  std::unique_ptr<Socket> sock_;
  const int freq_;
  std::atomic<bool> closed_{false};
  std::mutex sendMu_;    // sends and the final close of the socket
  std::mutex listenMu_;  // held by Listen for its whole run, so Close never pulls the socket away

  mutable std::shared_mutex mu_;
  rref::Values values_;
  std::optional<SystemTime> lastPacketAt_;
  std::chrono::steady_clock::time_point lastPacketSteady_{};
};

}  // namespace vorna::xplane
