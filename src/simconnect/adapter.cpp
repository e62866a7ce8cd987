#include "simconnect/adapter.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/log.h"
#include "simconnect/telemetry.h"

namespace vorna::simconnect {

// One subscription: the frame queue, the stop action and the event flags.
struct SimConnectAdapter::Stream {
  Context life;  // ends with the run context, or when the adapter goes away
  Context done;  // raised by the stop action; ends the forwarder
  std::shared_ptr<sim::FrameQueue> queue;

  // Written and read by the listener thread only.
  bool paused = false;
  bool crashed = false;
  bool running = false;

  explicit Stream(const Context& run)
      : life(run.Child()), done(life.Child()), queue(std::make_shared<sim::FrameQueue>(sim::kFrameQueueCapacity)) {}

  // Sends never wait; after the stop action nothing is sent (the send and the close share a lock,
  // so no frame can slip in behind the close).
  void Send(const sim::Frame& f) {
    std::lock_guard lock(mu);
    if (!stopped) queue->TrySend(f);
  }
  void Stop() {
    std::lock_guard lock(mu);
    if (stopped) return;
    stopped = true;
    done.Cancel();
    queue->Close();
  }

 private:
  std::mutex mu;
  bool stopped = false;
};

namespace {

// The height for the rate log line, cut to a whole number without overflowing on absurd input.
std::int64_t wholeFeet(double v) {
  if (!std::isfinite(v)) return 0;
  constexpr double lim = 9.0e18;
  return static_cast<std::int64_t>(std::clamp(v, -lim, lim));
}

}  // namespace

SimConnectAdapter::SimConnectAdapter(std::string address, Options options)
    : addr_(std::move(address)), options_(options) {}

SimConnectAdapter::~SimConnectAdapter() {
  if (stream_) stream_->life.Cancel();
  if (auto c = client()) (void)c->Close();
  if (listener_.joinable()) listener_.join();
  if (forwarder_.joinable()) forwarder_.join();
}

std::unique_ptr<SimConnectAdapter> newAdapter(std::string address) {
  return std::make_unique<SimConnectAdapter>(std::move(address));
}

std::shared_ptr<Client> SimConnectAdapter::client() const {
  std::lock_guard lock(clientMu_);
  return client_;
}

Result<void> SimConnectAdapter::Connect(const Context& ctx) {
  auto c = std::make_shared<Client>(PacketBuilder(kProtocol), kAppName, options_.timeouts);
  {
    std::lock_guard lock(clientMu_);
    client_ = c;
  }
  return c->Connect(ctx, addr_);
}

Result<void> SimConnectAdapter::Close() {
  auto c = client();
  if (!c) return {};
  return c->Close();
}

bool SimConnectAdapter::IsConnected() const { return client() != nullptr; }

bool SimConnectAdapter::IsDataStale() {
  std::lock_guard lock(latestMu_);
  if (!lastDataAt_ || !simRunning_) return false;
  return std::chrono::steady_clock::now() - *lastDataAt_ > options_.staleAfter;
}

Result<std::shared_ptr<sim::FrameQueue>> SimConnectAdapter::Subscribe(const Context& ctx) {
  auto c = client();
  if (!c) return fail("simconnect adapter not connected", ErrorKind::Unavailable);
  if (stream_) return fail("simconnect: already subscribed", ErrorKind::Invalid);

  for (const auto& v : kTelemetryVars) {
    if (auto r = c->AddToDataDefinition(kTelemetryDefinition, v.name, v.units, v.type); !r) return fail(r.error());
  }
  if (auto r = c->RequestDataOnSimObject(kTelemetryRequest, kTelemetryDefinition, kUserAircraft, kPeriodVisualFrame);
      !r)
    return fail(r.error());
  // The stream works without these (frames just lack pause, crash and running state), so a failed
  // subscription is not worth ending the connection for.
  (void)c->SubscribeToSystemEvent(kEventPaused, "Paused");
  (void)c->SubscribeToSystemEvent(kEventCrashed, "Crashed");
  (void)c->SubscribeToSystemEvent(kEventSim, "Sim");

  auto s = std::make_shared<Stream>(ctx);
  stream_ = s;
  c->OnRecv(recv::kEvent, [this, s](const RecvPacket& p) { onEvent(*s, p); });
  c->OnRecv(recv::kSimObjectData, [this, s](const RecvPacket& p) { onData(*s, p); });
  c->OnRecv(recv::kQuit, [s](const RecvPacket&) {
    log::info("MSFS is shutting down");
    s->Stop();
  });

  listener_ = std::jthread([c, s] {
    auto r = c->Listen(s->life);
    if (!r && !s->life.Done()) log::warning("SimConnect disconnected", {{"error", r.error()}});
    s->Stop();
  });
  forwarder_ = std::jthread([this, s] { forward(*s); });
  return s->queue;
}

void SimConnectAdapter::onData(Stream& s, const RecvPacket& p) {
  sim::Frame f = frameFromObjectData(p.Payload);
  f.IsPaused = s.paused;
  f.SimRunning = s.running;
  f.IsCrashed = s.crashed;
  s.crashed = false;  // one crash marks exactly one frame
  sim::sanitizeFrame(f);
  {
    std::lock_guard lock(latestMu_);
    latestFrame_ = f;
    // Loading screens report 0,0; such frames are not a sign of life.
    if (f.Latitude != 0 || f.Longitude != 0) lastDataAt_ = std::chrono::steady_clock::now();
  }
  if (captureMode_ && f.SimRunning) s.Send(f);
}

void SimConnectAdapter::onEvent(Stream& s, const RecvPacket& p) {
  PayloadReader r(p.Payload, 4);  // after the group id
  auto id = r.ReadUint32();
  if (!id) return;
  const std::uint32_t data = r.ReadUint32().value_or(0);
  switch (*id) {
    case kEventPaused:
      s.paused = data != 0;
      break;
    case kEventCrashed:
      log::warning("MSFS: aircraft crashed");
      s.crashed = true;
      break;
    case kEventSim: {
      const bool was = s.running;
      s.running = data != 0;
      std::optional<sim::Frame> last;
      {
        std::lock_guard lock(latestMu_);
        simRunning_ = s.running;
        if (was && !s.running && latestFrame_) {
          // The kept frame says so too; otherwise the forwarder would go on sending a frame that
          // claims the flight is running until the next data packet replaces it.
          latestFrame_->SimRunning = false;
          last = latestFrame_;
        }
      }
      if (was != s.running) log::info("MSFS sim state changed", {{"running", s.running}});
      // The recorder learns that the flight stopped from one last frame saying so.
      if (last) s.Send(*last);
      break;
    }
    default:
      break;
  }
}

void SimConnectAdapter::forward(Stream& s) {
  using namespace std::chrono;
  int rate = 1;
  auto interval = duration_cast<steady_clock::duration>(seconds(1));
  auto next = steady_clock::now() + interval;
  for (;;) {
    if (!s.done.SleepUntil(next)) return;  // stop action or run context ended
    const auto now = steady_clock::now();
    next += interval;
    if (next <= now) next = now + interval;  // a late tick does not cause a burst
    if (captureMode_) continue;

    std::optional<sim::Frame> f;
    {
      std::lock_guard lock(latestMu_);
      f = latestFrame_;
    }
    if (!f || !f->SimRunning) continue;
    s.Send(*f);

    const int newRate = sim::frameRateForHeight(*f);
    if (newRate != rate) {
      log::debug("MSFS telemetry rate changed",
                 {{"old_hz", rate}, {"new_hz", newRate}, {"agl_ft", wholeFeet(f->AltitudeAGL)}});
      interval = duration_cast<steady_clock::duration>(milliseconds(1000 / newRate));
      next = now + interval;
      rate = newRate;
    }
  }
}

Result<void> SimConnectAdapter::setUpFacilities() {
  auto c = client();
  c->OnRecv(recv::kFacilityData, [this](const RecvPacket& p) { facilityReassembler_.OnData(p); });
  c->OnRecv(recv::kFacilityDataEnd, [this](const RecvPacket& p) { facilityReassembler_.OnEnd(p); });
  for (const auto& f : kFacilityFields) {
    if (auto r = c->AddToFacilityDefinition(kFacilityDefinition, f.Name); !r)
      return fail(wrap(fmt::format("add facility field \"{}\"", f.Name), r.error()));
  }
  log::info("simconnect facility definition registered", {{"fields", kFacilityFields.size()}});
  return {};
}

Result<AirportFacility> SimConnectAdapter::RequestFacility(const Context& ctx, std::string_view icao) {
  if (!client()) return fail("simconnect adapter not connected", ErrorKind::Unavailable);
  std::call_once(facilityOnce_, [this] {
    if (auto r = setUpFacilities(); !r) facilityErr_ = r.error();
  });
  if (facilityErr_) return fail(*facilityErr_);

  const std::uint32_t id = ++facilityRequestSeq_;
  auto done = facilityReassembler_.Register(id, std::string(icao));
  if (auto r = client()->RequestFacilityData(kFacilityDefinition, id, icao, ""); !r) {
    facilityReassembler_.Cancel(id);
    return fail(wrap("request facility data", r.error()));
  }
  return facilityReassembler_.Wait(ctx, id, done);
}

}  // namespace vorna::simconnect
