/*
 * Lets the tests talk to a simulated X-Plane over loopback. The free functions encode and decode
 * the two RREF directions, UdpPeer carries the bytes, and FakeXPlaneUDP runs such a peer on a
 * thread that learns its client from incoming requests and streams a value map to it. FakeWebAPI
 * serves a second map of datarefs over HTTP. Tests change both maps from their own thread, so a
 * mutex guards each one. Both fakes know their port once constructed, and their destructors end
 * and join the thread.
 */
#pragma once
// Stand-ins for X-Plane's two interfaces, written from its published formats and driven by hand:
// a UDP peer that receives RREF requests and sends answers, and a small Web API server whose
// answers each test shapes (including the broken ones). Plus a log catcher.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "support/log_capture.h"

namespace vorna::xplane::testing {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using vorna::testing::LogCapture;

// RREF answer bytes: "RREF," then (int32 index, float32 value) records, little-endian.
inline Bytes rrefAnswer(const std::vector<std::pair<std::int32_t, float>>& records) {
  Bytes b = {'R', 'R', 'E', 'F', ','};
  for (auto [index, value] : records) {
    // Working on unsigned copies keeps the shifts well defined for negative indices and makes the
    // byte order independent of the host. An index of -2 goes out as FE FF FF FF.
    std::uint32_t i = static_cast<std::uint32_t>(index), v;
    // Copying the bits instead of converting the number lets NaN and negative zero reach the
    // decoder intact.
    std::memcpy(&v, &value, 4);
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(i >> (8 * k)));
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  return b;
}

// There is no bounds check, so the caller must make sure that four bytes exist at this offset.
// Each byte is widened to unsigned before the shift, since a high byte of 0x80 or more would not
// fit a signed int.
inline std::int32_t readInt32(const Bytes& b, std::size_t at) {
  std::uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u |= static_cast<std::uint32_t>(b[at + static_cast<std::size_t>(k)]) << (8 * k);
  return static_cast<std::int32_t>(u);
}

// An RREF request as X-Plane reads it: "RREF\0", frequency, index, 400-byte NUL-padded path.
struct Subscription {
  std::int32_t frequency = 0;
  std::int32_t index = 0;
  std::string path;
};
inline std::optional<Subscription> parseRequest(const Bytes& b) {
  // 413 is 5 + 4 + 4 + 400. The size is tested first so that memcmp and the fixed offsets below
  // stay inside the buffer. memcmp is needed because the fifth byte is a NUL, which is also what
  // sets a request apart from an answer with its comma.
  if (b.size() != 413 || std::memcmp(b.data(), "RREF\0", 5) != 0) return std::nullopt;
  Subscription s{readInt32(b, 5), readInt32(b, 9), {}};
  // The size limit matters as well as the NUL: a path that fills all 400 bytes has no terminator.
  for (std::size_t i = 13; i < b.size() && b[i] != 0; ++i) s.path.push_back(static_cast<char>(b[i]));
  return s;
}

struct Datagram {
  Bytes bytes;
  sockaddr_in from{};
  std::uint16_t FromPort() const { return ntohs(from.sin_port); }
};

// A UDP socket on a loopback address.
class UdpPeer {
 public:
  // With port 0 the system picks a free port, so tests can run side by side. The real number is
  // known only after bind, hence the getsockname call that fills port_.
  explicit UdpPeer(const char* ip = "127.0.0.1", std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::perror("bind");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpPeer() { ::close(fd_); }
  // The destructor closes the socket, so a copy would close the same descriptor twice.
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  std::uint16_t Port() const { return port_; }

  // Returns nothing on a timeout or a socket error. An empty datagram is still a result, with no
  // bytes in it.
  std::optional<Datagram> Receive(std::chrono::milliseconds timeout = 2s) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    Datagram d;
    // The buffer is larger than any UDP payload, so nothing is cut off, and it is shrunk to the
    // received length afterwards.
    d.bytes.resize(65536);
    socklen_t len = sizeof d.from;
    auto n = ::recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&d.from), &len);
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<std::size_t>(n));
    return d;
  }

  // Every subscription request that arrives within `timeout` until `count` have come.
  std::vector<Subscription> ReceiveRequests(std::size_t count, std::chrono::milliseconds timeout = 3s,
                                            sockaddr_in* from = nullptr) {
    std::vector<Subscription> out;
    // One deadline covers the whole call, and each Receive gets only the time that is left.
    // Datagrams that are not requests are dropped without counting or extending the wait. The
    // result may therefore be shorter than `count`, and `from` holds the sender of the last
    // request.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) break;
      auto d = Receive(left);
      if (!d) break;
      if (auto s = parseRequest(d->bytes)) {
        out.push_back(*s);
        if (from) *from = d->from;
      }
    }
    return out;
  }

  void SendTo(std::uint16_t port, const Bytes& b, const char* ip = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  void SendTo(const sockaddr_in& to, const Bytes& b) {
    ::sendto(fd_, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// X-Plane's UDP side for adapter tests: remembers who subscribed and streams the values it is
// given to them every `interval` until silenced.
class FakeXPlaneUDP {
 public:
  explicit FakeXPlaneUDP(std::chrono::milliseconds interval = 20ms) : interval_(interval) {
    // The thread starts in the constructor body, when every member that run() uses has been
    // initialised.
    thread_ = std::thread([this] { run(); });
  }
  ~FakeXPlaneUDP() {
    // run() notices the flag after its current wait of at most 5 ms. The join must finish before
    // the members are destroyed, since the thread uses them.
    stop_ = true;
    thread_.join();
  }
  std::uint16_t Port() const { return peer_.Port(); }

  void Set(std::int32_t index, float value) {
    std::lock_guard lock(mu_);
    values_[index] = value;
  }
  // Only the sending stops. Requests are still received and recorded, so a test can watch the
  // adapter resubscribe during the silence.
  void Silence(bool on) { silent_ = on; }
  // Subscription requests received so far (frequency 0 ones included).
  std::vector<Subscription> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int RequestsWithFrequency(std::int32_t f) {
    int n = 0;
    // Requests() takes the lock itself, so this method must not hold mu_, which is not recursive.
    for (auto& s : Requests())
      if (s.frequency == f) ++n;
    return n;
  }

 private:
  void run() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      // This short wait also paces the loop, which has no sleep of its own.
      if (auto d = peer_.Receive(5ms)) {
        if (auto s = parseRequest(d->bytes)) {
          std::lock_guard lock(mu_);
          requests_.push_back(*s);
          // The latest sender becomes the client, even when its request has frequency 0, and
          // nothing clears it. The stream ignores the requested indices and frequencies and sends
          // the whole map.
          client_ = d->from;
        }
      }
      if (std::chrono::steady_clock::now() < next) continue;
      // Advancing from the planned time instead of from now keeps the average rate; after a delay
      // the missed sends follow quickly.
      next += interval_;
      std::optional<sockaddr_in> to;
      std::vector<std::pair<std::int32_t, float>> records;
      {
        // Client and values are copied under the lock and sent after it is released, so Set()
        // never waits for the socket.
        std::lock_guard lock(mu_);
        to = client_;
        for (auto [i, v] : values_) records.emplace_back(i, v);
      }
      if (to && !silent_ && !records.empty()) peer_.SendTo(*to, rrefAnswer(records));
    }
  }

  UdpPeer peer_;
  std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::map<std::int32_t, float> values_;
  std::vector<Subscription> requests_;
  std::optional<sockaddr_in> client_;
  std::atomic<bool> silent_{false}, stop_{false};
  std::thread thread_;
};

// httplib of this vintage has no readiness wait; stopping a server that has not started yet would
// leave its thread listening for ever.
inline void waitUntilRunning(httplib::Server& s) {
  // Gives up after about a second (500 times 2 ms) and returns either way.
  for (int i = 0; i < 500 && !s.is_running(); ++i) std::this_thread::sleep_for(2ms);
}

// X-Plane's Web API as documented (capabilities, dataref lookup by name, value by id), with hooks
// for the broken answers.
class FakeWebAPI {
 public:
  using json = nlohmann::json;
  // A hook returns true when it has answered the request itself.
  using Hook = std::function<bool(const httplib::Request&, httplib::Response&)>;

  FakeWebAPI() {
    server_.Get("/api/capabilities", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"api":{"versions":["v1","v2","v3"]},"x-plane":{"version":"12.1.4"}})", "application/json");
    });
    server_.Get("/api/v3/datarefs", [this](const httplib::Request& req, httplib::Response& res) {
      ++listRequests;
      if (runHook(listHook, req, res)) return;
      json data = json::array();
      // The lock is taken only after the hook has run, so a hook may block or change datarefs
      // without a deadlock.
      std::lock_guard lock(mu_);
      // The filter may be repeated, once per name. Unknown names are left out of the list instead
      // of causing an error, so the answer can be shorter than the question or empty.
      for (std::size_t i = 0; i < req.get_param_value_count("filter[name]"); ++i) {
        auto name = req.get_param_value("filter[name]", i);
        if (auto it = datarefs_.find(name); it != datarefs_.end())
          data.push_back(
              {{"id", it->second.id}, {"is_writable", false}, {"name", name}, {"value_type", it->second.type}});
      }
      res.set_content(json{{"data", data}}.dump(), "application/json");
    });
    server_.Get(R"(/api/v3/datarefs/(\d+)/value)", [this](const httplib::Request& req, httplib::Response& res) {
      ++valueRequests;
      if (runHook(valueHook, req, res)) return;
      std::lock_guard lock(mu_);
      auto id = std::stoll(req.matches[1]);
      // The map is keyed by name, so an id needs a search. A dataref that has been removed ends in
      // the 404 below.
      for (auto& [name, d] : datarefs_) {
        if (d.id == id) {
          res.set_content(json{{"data", d.value}}.dump(), "application/json");
          return;
        }
      }
      res.status = 404;
      res.set_content(R"({"error_code":"not_found","error_message":"no dataref with this id"})", "application/json");
    });
    // Binding happens before the thread starts, so the port is settled by the time Port() can be
    // called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    waitUntilRunning(server_);
  }
  ~FakeWebAPI() {
    // Handlers waiting in Hang() must be let go first; otherwise shutting down would have to wait
    // for them, up to 20 s.
    Release();
    server_.stop();
    thread_.join();
  }

  std::uint16_t Port() const { return static_cast<std::uint16_t>(port_); }

  // A byte-array dataref, sent as Base64 of `bytes` (padded with NULs to `width`).
  void SetBytes(const std::string& name, const std::string& bytes, std::size_t width = 40) {
    std::string padded = bytes;
    // Only shorter strings are changed; longer ones are sent whole. At the default width, 40 bytes
    // become 56 Base64 characters, the last two of them "==".
    if (padded.size() < width) padded.resize(width, '\0');
    SetValue(name, base64(padded), "data");
  }
  void SetValue(const std::string& name, json value, std::string type = "float") {
    std::lock_guard lock(mu_);
    auto it = datarefs_.find(name);
    // Setting a known name again keeps its id, so a client that has looked it up can go on using
    // it. The first two names get 1000003 and 1000020.
    std::int64_t id = it != datarefs_.end() ? it->second.id
                                            : 1000003 + 17 * static_cast<std::int64_t>(datarefs_.size());
    datarefs_[name] = {id, std::move(value), std::move(type)};
  }
  void Remove(const std::string& name) {
    std::lock_guard lock(mu_);
    datarefs_.erase(name);
  }

  // Holds every request that reaches it until release() (or the server goes away).
  bool Hang(const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(hangMu_);
    // released_ is never reset, so after Release() later calls answer 503 at once. The separate
    // mutex keeps the datarefs usable while requests hang.
    hangCv_.wait_for(lock, 20s, [this] { return released_; });
    res.status = 503;
    return true;
  }
  void Release() {
    std::lock_guard lock(hangMu_);
    released_ = true;
    hangCv_.notify_all();
  }

  static std::string base64(const std::string& in) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < in.size(); i += 3) {
      // The casts stop bytes from 0x80 up from being sign-extended over the neighbouring bits.
      unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
      out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
    }
    if (i + 1 == in.size()) {
      unsigned n = (unsigned char)in[i] << 16;
      out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
      unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
      out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
    }
    return out;
  }

  // Server threads read the hooks without a lock, so set them before the client sends its first
  // request.
  Hook listHook, valueHook;
  std::atomic<int> listRequests{0}, valueRequests{0};

 private:
  // An unset hook is an empty function and tests false, which leads to the normal answer.
  bool runHook(const Hook& h, const httplib::Request& req, httplib::Response& res) { return h && h(req, res); }
  struct Dataref {
    std::int64_t id;
    json value;
    std::string type;
  };
  std::mutex mu_;
  std::map<std::string, Dataref> datarefs_;
  std::mutex hangMu_;
  std::condition_variable hangCv_;
  bool released_ = false;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vorna::xplane::testing
