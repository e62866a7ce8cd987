/*
 * Replays one flight profile to network clients in two ways, over UDP datagrams and over HTTP,
 * using three threads that share one Impl. The world thread advances the profile and publishes an
 * immutable Sample; the UDP thread sends values from it to subscribers, and the web server's
 * handlers read it for each value request. Two mutexes divide the shared state: one for the
 * profile and its sample, one for the subscriptions. Start takes the first sample and binds both
 * ports before a thread needs them, and Stop ends the world thread first because that thread can
 * shut the other two down.
 */
#include "xplane/emulator.h"

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <array>
#include <asio.hpp>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace vorna::fakesim::xplane {
namespace {

using asio::ip::udp;
using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// The world thread sleeps this long between steps but advances by the time it measures, so a late
// wake-up does not slow the flight down.
constexpr auto kWorldStep = std::chrono::milliseconds(20);
// Also the ceiling on the rate of a subscription: one value per tick at most, so about 100 a
// second.
constexpr auto kSendTick = std::chrono::milliseconds(10);
constexpr std::size_t kRequestPrologue = 5;  // "RREF" and a NUL
constexpr std::size_t kRequestHeader = 13;   // prologue, frequency, index
// Longest path read from a request. A longer datagram is accepted, but bytes from offset 413 (13 +
// 400) on are ignored.
constexpr std::size_t kPathBytes = 400;
// Keeps an answer at 5 + 128 * 8 = 1029 bytes at most; a client with more due values gets several
// datagrams.
constexpr std::size_t kRecordsPerAnswer = 128;

// Assembles the number from little-endian bytes, whatever the host's byte order. The shifts are
// done unsigned so that a set top bit ends up as the sign: FF FF FF FF gives -1.
std::int32_t readInt32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// Appends the lowest byte first: 0x01020304 goes out as 04 03 02 01.
void putUint32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// EVP_EncodeBlock writes a NUL after the text, hence the extra byte in the buffer; its return
// value leaves that NUL out, and the resize drops it. For 40 bytes the buffer is 4 * 14 + 1 = 57
// long and the result has 56 characters.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string endpointText(const udp::endpoint& ep) { return fmt::format("{}:{}", ep.address().to_string(), ep.port()); }

bool isInteger(ValueType t) { return t == ValueType::Int || t == ValueType::IntArray; }
bool isArray(ValueType t) { return t == ValueType::FloatArray || t == ValueType::IntArray; }

// Samples hold every number as a double. Integer datarefs are converted here so that JSON shows 1
// and not 1.0; a fraction would be cut off.
json number(double v, ValueType t) {
  if (isInteger(t)) return static_cast<std::int64_t>(v);
  return v;
}

json entryJson(const DatarefInfo& d) {
  return {{"id", d.id}, {"is_writable", d.writable}, {"name", d.name}, {"value_type", valueTypeName(d.type)}};
}

void reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void replyError(httplib::Response& res, int status, const char* code, const std::string& message) {
  reply(res, status, {{"error_code", code}, {"error_message", message}});
}

// One subscribed value of one client. The time in due is when it is next to be sent; SendDue moves
// it on after each send.
struct Sub {
  std::string path;
  std::int32_t frequency = 0;
  SteadyClock::time_point due{};
};

}  // namespace

// Everything the threads share. It lives on the heap and stays at one address, because the threads
// and the route handlers hold raw pointers to it. Stop must have joined the threads before it is
// destroyed.
struct XPlaneEmulator::Impl {
  // Held by reference, so the caller's table must outlive the emulator: a repeated profile is
  // created from it again.
  const AirportTable& airports;
  const ProfileOptions profileOptions;
  // Must stay declared before catalog, which the constructor builds from opt.unknownDatarefs;
  // members are initialised in the order of declaration.
  const XPlaneEmulatorOptions opt;
  const AircraftSpec* spec = nullptr;
  DatarefCatalog catalog;
  const SteadyClock::time_point started = SteadyClock::now();

  // Guards profile and the sample pointer. The Sample itself is const and may be read without the
  // lock.
  mutable std::mutex worldMu;
  std::optional<FlightProfile> profile;
  std::shared_ptr<const Sample> sample;

  std::atomic<bool> quitted{false};
  std::atomic<bool> stopped{false};
  std::jthread worldThread;

  // Declared before the socket and the timer, which refer to it and so have to be destroyed first.
  asio::io_context io;
  udp::socket socket{io};
  asio::steady_timer timer{io};
  std::array<std::uint8_t, 2048> buffer{};
  udp::endpoint from;
  // Guards subs and firstSubscription: the UDP thread changes them while Subscriptions() may read
  // them from another thread.
  mutable std::mutex subsMu;
  // Keyed by client first, then by the index that client chose, so two clients can use the same
  // index without disturbing each other.
  std::map<udp::endpoint, std::map<std::int32_t, Sub>> subs;
  // Set by the first subscription and not reset when subscriptions are cancelled; the timed
  // silence is counted from it.
  std::optional<SteadyClock::time_point> firstSubscription;
  std::atomic<bool> forcedSilent{false};
  std::atomic<std::size_t> answers{0};
  std::thread udpThread;

  std::unique_ptr<httplib::Server> web;
  int webPort = 0;
  std::thread webThread;

  Impl(const AirportTable& a, ProfileOptions p, XPlaneEmulatorOptions o)
      : airports(a), profileOptions(std::move(p)), opt(std::move(o)), catalog(opt.unknownDatarefs) {}

  void Verbose(const std::string& line) const {
    if (opt.verbose) std::fprintf(stderr, "fakesim: %s\n", line.c_str());
  }

  // Hands out the latest sample. The shared pointer keeps it alive and unchanged for the reader
  // while the world thread publishes newer ones.
  std::shared_ptr<const Sample> Current() const {
    std::lock_guard lock(worldMu);
    return sample;
  }

  // Builds a new sample instead of changing the old one, which readers may still hold. The caller
  // holds worldMu, except in Start, where no thread runs yet. The running time is plain wall time,
  // not multiplied by speedup.
  void Resample() {
    const double running = std::chrono::duration<double>(SteadyClock::now() - started).count();
    sample = std::make_shared<const Sample>(sampleState(profile->State(), *spec, opt.aircraft, running));
  }

  // --- the world: the profile advanced by the wall clock ---
  void WorldLoop(std::stop_token stop) {
    auto last = SteadyClock::now();
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(kWorldStep);
      const auto now = SteadyClock::now();
      // Profile seconds to advance: with a speedup of 10, a measured step of 20 ms moves the
      // flight by 0.2 s.
      const double dt = std::chrono::duration<double>(now - last).count() * opt.speedup;
      last = now;
      std::vector<SimEvent> events;
      {
        std::lock_guard lock(worldMu);
        events = profile->Advance(dt);
        if (opt.repeat && profile->Finished()) {
          // If a new profile cannot be created, the finished one stays in place.
          if (auto fresh = FlightProfile::Create(airports, profileOptions)) profile = std::move(*fresh);
        }
        Resample();
      }
      // Events are handled after worldMu is released, so that printing or shutting down does not
      // hold up readers of the sample.
      for (SimEvent e : events) {
        Verbose(std::string(simEventName(e)));
        if (e == SimEvent::Quit) Quit();
      }
    }
  }

  // X-Plane quitting takes both interfaces with it.
  void Quit() {
    quitted = true;
    // Quit runs on the world thread, but the socket and the timer are used by the io thread, so
    // closing them is posted there. With both gone the io context runs out of work and its thread
    // ends by itself; Stop still joins it.
    asio::post(io, [this] {
      std::error_code ignored;
      timer.cancel();
      socket.close(ignored);
    });
    if (web) web->stop();
  }

  // --- UDP: RREF subscriptions and answers, all on the io thread ---
  void Receive() {
    // Only one receive is pending at a time, and the next is armed after HandleRequest returns, so
    // buffer and from are not overwritten while in use. Closing the socket aborts the pending
    // receive, which ends the chain; after other errors it is armed again.
    socket.async_receive_from(asio::buffer(buffer), from, [this](const std::error_code& ec, std::size_t n) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) HandleRequest(std::span<const std::uint8_t>(buffer.data(), n), from);
      Receive();
    });
  }

  void HandleRequest(std::span<const std::uint8_t> d, const udp::endpoint& client) {
    // The size check comes first because the fixed offsets below need 13 bytes. The comparison
    // includes the NUL, so "RREFX" is refused as well.
    if (d.size() < kRequestHeader || std::memcmp(d.data(), "RREF\0", kRequestPrologue) != 0) {
      Verbose(fmt::format("ignoring a {}-byte datagram from {}", d.size(), endpointText(client)));
      return;
    }
    Sub sub;
    sub.frequency = readInt32(d.data() + 5);
    const std::int32_t index = readInt32(d.data() + 9);
    const std::size_t end = std::min(d.size(), kRequestHeader + kPathBytes);
    // The path ends at its NUL, at the end of the datagram or at the 400-byte limit, whichever
    // comes first. An empty path is accepted and answered with 0.
    for (std::size_t i = kRequestHeader; i < end && d[i] != 0; ++i) sub.path.push_back(static_cast<char>(d[i]));
    std::lock_guard lock(subsMu);
    // A cancellation is matched by client and index alone; the path in it is only logged.
    // Cancelling something unknown does nothing.
    if (sub.frequency <= 0) {
      auto it = subs.find(client);
      if (it != subs.end()) {
        it->second.erase(index);
        // Drops a client with no subscriptions left, so the map holds only clients that still want
        // values.
        if (it->second.empty()) subs.erase(it);
      }
      Verbose(fmt::format("{} cancelled #{} {}", endpointText(client), index, sub.path));
      return;
    }
    if (!firstSubscription) firstSubscription = SteadyClock::now();
    // Due at once, so the first value goes out on the next tick instead of a full period later.
    sub.due = SteadyClock::now();
    Verbose(fmt::format("{} subscribed #{} {} at {}/s", endpointText(client), index, sub.path, sub.frequency));
    // A second request for the same index replaces path, frequency and due time.
    subs[client][index] = std::move(sub);
  }

  // True while UDP answers are to be held back. With udpSilentAtS 10 and udpSilentForS 12 that is
  // from second 10 up to, but not including, second 22 after the first subscription.
  // SetUdpSilent(true) overrides the window. The caller holds subsMu.
  bool Silent(SteadyClock::time_point now) const {
    if (forcedSilent) return true;
    if (!firstSubscription || opt.udpSilentAtS < 0) return false;
    const double since = std::chrono::duration<double>(now - *firstSubscription).count();
    return since >= opt.udpSilentAtS && since < opt.udpSilentAtS + opt.udpSilentForS;
  }

  // Arms the timer for one round and again after it, so a slow round delays the next one rather
  // than overlapping it. A cancelled timer reports an error, which ends the chain.
  void Tick() {
    timer.expires_after(kSendTick);
    timer.async_wait([this](const std::error_code& ec) {
      if (ec) return;
      SendDue();
      Tick();
    });
  }

  void SendDue() {
    const auto now = SteadyClock::now();
    // Takes and releases worldMu before subsMu is locked, so the two are not held together here.
    auto values = Current();
    std::lock_guard lock(subsMu);
    // Returning before any due time changes leaves subscriptions overdue through a silence; each
    // then sends one current value when it ends.
    if (!values || Silent(now)) return;
    for (auto& [client, table] : subs) {
      std::vector<std::pair<std::int32_t, float>> due;
      for (auto& [index, sub] : table) {
        if (now < sub.due) continue;
        due.emplace_back(index, rrefValue(*values, catalog, sub.path));
        // The frequency counts per simulated second: a replay sped up N times sends N times as
        // often, so a client samples the flight as densely as it would from X-Plane itself.
        const auto period = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(1.0 / (sub.frequency * opt.speedup)));
        // Adding to the old due time keeps the average rate although ticks come a little late. If
        // that still lies in the past, after a silence or with a period shorter than a tick, the
        // schedule restarts from now, so missed values are not sent in a burst. Frequency 5 at
        // speedup 4 gives a period of 1 / 20 s, 50 ms.
        sub.due += period;
        if (sub.due <= now) sub.due = now + period;
      }
      for (std::size_t start = 0; start < due.size(); start += kRecordsPerAnswer) {
        std::vector<std::uint8_t> answer = {'R', 'R', 'E', 'F', ','};
        for (std::size_t i = start; i < std::min(due.size(), start + kRecordsPerAnswer); ++i) {
          std::uint32_t bits;
          // Copies the bit pattern of the float, so that it can be written little-endian like the
          // index before it.
          std::memcpy(&bits, &due[i].second, 4);
          putUint32(answer, static_cast<std::uint32_t>(due[i].first));
          putUint32(answer, bits);
        }
        std::error_code ignored;  // a client that went away is not our problem
        socket.send_to(asio::buffer(answer), client, 0, ignored);
        ++answers;
      }
    }
  }

  // --- the Web API ---
  void Routes() {
    web->Get("/api/capabilities", [](const httplib::Request&, httplib::Response& res) {
      reply(res, 200, {{"api", {{"versions", {"v1", "v2", "v3"}}}}, {"x-plane", {{"version", "12.1.4"}}}});
    });
    web->Get(R"(/api/v[123]/datarefs)", [this](const httplib::Request& req, httplib::Response& res) {
      json data = json::array();
      const std::size_t filters = req.get_param_value_count("filter[name]");
      if (filters == 0) {
        for (const auto& d : catalog.All()) data.push_back(entryJson(d));
      } else {
        // Names the catalog lacks, hidden ones included, are skipped: the answer is still 200,
        // with fewer entries or an empty list. The order is that of the request.
        for (std::size_t i = 0; i < filters; ++i)
          if (const DatarefInfo* d = catalog.ByName(req.get_param_value("filter[name]", i)))
            data.push_back(entryJson(*d));
      }
      Verbose(fmt::format("web api: {} ({} found)", req.target, data.size()));
      reply(res, 200, {{"data", data}});
    });
    web->Get(R"(/api/v[123]/datarefs/count)", [this](const httplib::Request&, httplib::Response& res) {
      reply(res, 200, {{"data", catalog.All().size()}});
    });
    web->Get(R"(/api/v[123]/datarefs/(-?\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const DatarefInfo* d = ById(req.matches[1]);
      if (!d)
        return replyError(res, 404, "invalid_dataref_id", fmt::format("no dataref with id {}", req.matches[1].str()));
      reply(res, 200, {{"data", entryJson(*d)}});
    });
    web->Get(R"(/api/v[123]/datarefs/(-?\d+)/value)", [this](const httplib::Request& req, httplib::Response& res) {
      const DatarefInfo* d = ById(req.matches[1]);
      if (!d)
        return replyError(res, 404, "invalid_dataref_id", fmt::format("no dataref with id {}", req.matches[1].str()));
      // This pointer keeps the sample alive for the whole handler, so the references into it below
      // stay valid. Start takes a sample before the server runs, so it is not null.
      auto values = Current();
      Verbose(fmt::format("web api: value of {}", d->name));
      if (d->type == ValueType::Data) {
        // at() throws for a missing name, so a dataref listed in the catalog must also be filled
        // by sampleState: in bytes if its type is Data, otherwise in numbers.
        std::string bytes = values->bytes.at(d->name);
        bytes.resize(byteWidth(d->name), '\0');  // the whole fixed-size array, NUL-padded
        return reply(res, 200, {{"data", base64(bytes)}});
      }
      const auto& numbers = values->numbers.at(d->name);
      if (!isArray(d->type)) return reply(res, 200, {{"data", number(numbers.front(), d->type)}});
      if (req.has_param("index")) {
        std::size_t index = 0;
        const std::string text = req.get_param_value("index");
        // The whole text must be a number within the array. For an array of 10, "9" is answered,
        // while "10", "-1", "3x" and an empty text get status 400.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
        if (ec != std::errc{} || end != text.data() + text.size() || index >= numbers.size())
          return replyError(res, 400, "invalid_index", fmt::format("index {} is out of range", text));
        return reply(res, 200, {{"data", number(numbers[index], d->type)}});
      }
      json list = json::array();
      for (double v : numbers) list.push_back(number(v, d->type));
      reply(res, 200, {{"data", list}});
    });
  }

  // The route pattern admits any number of digits, so a number too large for 64 bits reaches this
  // point; it counts as an unknown id and gives null.
  const DatarefInfo* ById(const std::string& text) const {
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc{} || end != text.data() + text.size()) return nullptr;
    return catalog.ById(id);
  }
};

XPlaneEmulator::XPlaneEmulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XPlaneEmulator::~XPlaneEmulator() { Stop(); }

Result<std::unique_ptr<XPlaneEmulator>> XPlaneEmulator::Start(const AirportTable& airports, ProfileOptions profile,
                                                              XPlaneEmulatorOptions options) {
  auto impl = std::make_unique<Impl>(airports, profile, std::move(options));
  impl->spec = AircraftSpec::Find(profile.aircraft);
  auto flight = FlightProfile::Create(airports, profile);
  if (!flight) return fail(flight.error());
  if (!impl->spec) return fail(fmt::format("unknown aircraft {}", profile.aircraft), ErrorKind::Invalid);
  impl->profile = std::move(*flight);
  // The first sample has to exist before the threads start, because the web handlers use it
  // without a null check.
  impl->Resample();

  std::error_code ec;
  auto address = asio::ip::make_address(impl->opt.host, ec);
  if (!ec) impl->socket.open(address.is_v6() ? udp::v6() : udp::v4(), ec);
  if (!ec) impl->socket.bind(udp::endpoint(address, impl->opt.udpPort), ec);
  if (ec)
    return fail(fmt::format("listen udp {}:{}: {}", impl->opt.host, impl->opt.udpPort, ec.message()), ErrorKind::Io);

  if (impl->opt.webAPI) {
    impl->web = std::make_unique<httplib::Server>();
    impl->Routes();
    const auto& host = impl->opt.host;
    if (impl->opt.webPort == 0) {
      impl->webPort = impl->web->bind_to_any_port(host);
    } else if (impl->web->bind_to_port(host, impl->opt.webPort)) {
      impl->webPort = impl->opt.webPort;
    }
    // webPort is still 0 when bind_to_port failed, and bind_to_any_port returns a negative number
    // on failure; one test covers both.
    if (impl->webPort <= 0)
      return fail(fmt::format("listen tcp {}:{}: cannot bind", host, impl->opt.webPort), ErrorKind::Io);
    impl->webThread = std::thread([s = impl->web.get()] { s->listen_after_bind(); });
    // Waits up to about a second (500 times 2 ms) for the server to report that it is running.
    // Running out of tries is not treated as an error.
    for (int i = 0; i < 500 && !impl->web->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  Impl* p = impl.get();
  // Both chains are armed before the thread starts, since io.run() returns at once when it has
  // nothing to wait for.
  p->Receive();
  p->Tick();
  p->udpThread = std::thread([p] { p->io.run(); });
  p->worldThread = std::jthread([p](std::stop_token stop) { p->WorldLoop(stop); });
  return std::unique_ptr<XPlaneEmulator>(new XPlaneEmulator(std::move(impl)));
}

void XPlaneEmulator::Stop() {
  Impl& p = *impl_;
  // Only the first call does the work, so the destructor may call Stop again after the owner did.
  if (p.stopped.exchange(true)) return;
  // The world thread goes first: it can call Quit, which posts to io and stops the web server.
  // Once it is joined, nothing else does that during the steps below.
  if (p.worldThread.joinable()) {
    p.worldThread.request_stop();
    p.worldThread.join();
  }
  p.io.stop();
  if (p.udpThread.joinable()) p.udpThread.join();
  std::error_code ignored;
  // Closed only after the UDP thread has been joined, so the socket is not in use on another
  // thread. After a quit it is closed already, and the error is ignored.
  p.socket.close(ignored);
  if (p.web) p.web->stop();
  if (p.webThread.joinable()) p.webThread.join();
}

// Asks the socket, so it gives the real port when the option was 0. Once the socket is closed the
// query fails and the result is 0.
std::uint16_t XPlaneEmulator::UdpPort() const {
  std::error_code ec;
  auto ep = impl_->socket.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

std::uint16_t XPlaneEmulator::WebPort() const { return static_cast<std::uint16_t>(impl_->webPort); }

bool XPlaneEmulator::Quitted() const { return impl_->quitted; }

void XPlaneEmulator::SetUdpSilent(bool silent) { impl_->forcedSilent = silent; }

// Returns copies, ordered by client and then by index, so the caller needs no lock to read them.
std::vector<RrefSubscription> XPlaneEmulator::Subscriptions() const {
  std::lock_guard lock(impl_->subsMu);
  std::vector<RrefSubscription> out;
  for (const auto& [client, table] : impl_->subs)
    for (const auto& [index, sub] : table) out.push_back({endpointText(client), index, sub.frequency, sub.path});
  return out;
}

// Counts datagrams, not values, and includes sends that reported an error: 200 values due for one
// client in a tick count as 2.
std::size_t XPlaneEmulator::AnswersSent() const { return impl_->answers; }

// Reads the profile itself and returns its state as of the world thread's last step.
SimState XPlaneEmulator::State() const {
  std::lock_guard lock(impl_->worldMu);
  return impl_->profile->State();
}

}  // namespace vorna::fakesim::xplane
