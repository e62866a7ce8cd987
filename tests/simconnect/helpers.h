#pragma once
// Test helpers for the SimConnect tests: a log catcher, a hand-driven server for byte-exact
// scenarios, and packet builders in the simulator's direction.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/context.h"
#include "core/log.h"
#include "core/net.h"
#include "support/log_capture.h"

namespace vorna::simconnect::testing {

using namespace std::chrono_literals;

using vorna::testing::LogCapture;

// Little-endian bytes in the simulator's direction.
struct Bytes {
  std::vector<std::uint8_t> b;
  Bytes& U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& F32(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return U32(u);
  }
  Bytes& F64(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    U32(static_cast<std::uint32_t>(u));
    return U32(static_cast<std::uint32_t>(u >> 32));
  }
  Bytes& Text(const std::string& s, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) b.push_back(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
    return *this;
  }
};

// A whole incoming packet: 12-byte header and payload.
inline std::vector<std::uint8_t> recvPacket(std::uint32_t id, const Bytes& payload = {}) {
  Bytes p;
  p.U32(static_cast<std::uint32_t>(12 + payload.b.size())).U32(5).U32(id);
  p.b.insert(p.b.end(), payload.b.begin(), payload.b.end());
  return p.b;
}

inline std::vector<std::uint8_t> openResponse(const std::string& app = "KittyHawk") {
  Bytes b;
  b.Text(app, 256).U32(11).U32(0).U32(62651).U32(3).U32(11).U32(0).U32(62651).U32(3).U32(0).U32(0);
  return recvPacket(2, b);
}

// One client connection driven by the test: it answers the open packet (or not), then the test
// sends whatever packets it likes; everything the client sends is collected.
class ScriptServer {
 public:
  explicit ScriptServer(bool answerOpen = true) : answerOpen_(answerOpen) {
    auto l = net::listen("127.0.0.1", 0);
    listener_ = std::move(*l);
    thread_ = std::jthread([this] { run(); });
  }
  ~ScriptServer() {
    life_.Cancel();
    listener_->Close();
    if (auto c = conn()) (void)c->Close();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(listener_->Port()); }

  // Waits for the client to connect (and, when answering, to have been sent the open response).
  bool WaitConnected(std::chrono::milliseconds timeout = 3s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (ready_) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  void Send(const std::vector<std::uint8_t>& bytes) {
    if (auto c = conn()) (void)c->WriteAll(bytes);
  }
  void HangUp() {
    if (auto c = conn()) (void)c->Close();
  }
  struct Packet {
    std::uint32_t size, proto, type, seq;
    std::vector<std::uint8_t> payload;
  };
  std::vector<Packet> Received() const {
    std::lock_guard lock(mu_);
    return packets_;
  }
  std::size_t WaitForPackets(std::size_t n, std::chrono::milliseconds timeout = 3s) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end && Received().size() < n) std::this_thread::sleep_for(5ms);
    return Received().size();
  }

 private:
  std::shared_ptr<net::TcpConn> conn() const {
    std::lock_guard lock(mu_);
    return conn_;
  }
  void run() {
    auto c = listener_->Accept(life_);
    if (!c) return;
    {
      std::lock_guard lock(mu_);
      conn_ = std::move(*c);
    }
    auto conn = this->conn();
    for (;;) {
      std::uint8_t head[16];
      if (!conn->ReadFull(head, &life_, std::nullopt)) return;
      auto u32 = [&](int o) {
        return static_cast<std::uint32_t>(head[o]) | static_cast<std::uint32_t>(head[o + 1]) << 8 |
               static_cast<std::uint32_t>(head[o + 2]) << 16 | static_cast<std::uint32_t>(head[o + 3]) << 24;
      };
      Packet p{u32(0), u32(4), u32(8), u32(12), {}};
      if (p.size < 16 || p.size > 65536) return;
      p.payload.resize(p.size - 16);
      if (!conn->ReadFull(p.payload, &life_, std::nullopt)) return;
      const bool isOpen = (p.type & 0x0FFFFFFF) == 1;
      {
        std::lock_guard lock(mu_);
        packets_.push_back(std::move(p));
      }
      if (isOpen) {
        if (answerOpen_) (void)conn->WriteAll(openResponse());
        ready_ = true;
      }
    }
  }

  bool answerOpen_;
  Context life_;
  std::unique_ptr<net::TcpListener> listener_;
  mutable std::mutex mu_;
  std::shared_ptr<net::TcpConn> conn_;
  std::vector<Packet> packets_;
  std::atomic<bool> ready_{false};
  std::jthread thread_;
};

}  // namespace vorna::simconnect::testing

#include <map>

#include "simconnect/telemetry.h"

namespace vorna::simconnect::testing {

// A telemetry data payload (request 1, definition 1) with the given raw values by variable name;
// everything else is zero or empty.
struct TelemetryValues {
  std::map<std::string, double> num;
  std::map<std::string, std::string> text;
};

inline Bytes telemetryPayload(const TelemetryValues& v) {
  Bytes b;
  b.U32(1).U32(1).U32(1).U32(0).U32(1).U32(1).U32(41);
  for (const auto& var : kTelemetryVars) {
    std::string name(var.name);
    double n = v.num.count(name) ? v.num.at(name) : 0.0;
    switch (var.type) {
      case datum::kFloat64:
        b.F64(n);
        break;
      case datum::kInt32:
        b.U32(static_cast<std::uint32_t>(static_cast<std::int32_t>(n)));
        break;
      default:
        b.Text(v.text.count(name) ? v.text.at(name) : "", 256);
        break;
    }
  }
  return b;
}

}  // namespace vorna::simconnect::testing
