#pragma once
// The MSFS 2024 adapter: one SimConnect connection turned into a paced stream of Frames, plus
// airport-and-runway requests for the navdata source.
//
// Threads per subscription: the listener (runs every packet handler, one at a time) and the
// forwarder (sends the latest frame at 1 to 10 per second by height above ground). Neither ever
// waits on the frame queue.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/context.h"
#include "core/error.h"
#include "sim/adapter.h"
#include "simconnect/client.h"
#include "simconnect/facility.h"

namespace vorna::simconnect {

// What the MSFS navdata source needs from the connected MSFS adapter.
class MSFSAdapter {
 public:
  virtual ~MSFSAdapter() = default;
  // True when the adapter has a client (the connection itself is not tested).
  virtual bool IsConnected() const = 0;
  // The airport and its runways as the simulator knows them. The caller's context is the time
  // limit: without an answer the request waits until it ends.
  virtual Result<AirportFacility> RequestFacility(const Context& ctx, std::string_view icao) = 0;
};

inline constexpr const char* kAppName = "Vornalog";
inline constexpr std::uint32_t kProtocol = 5;
inline constexpr std::uint32_t kTelemetryDefinition = 1;
inline constexpr std::uint32_t kTelemetryRequest = 1;
inline constexpr std::uint32_t kUserAircraft = 0;
inline constexpr std::uint32_t kPeriodVisualFrame = 2;
inline constexpr std::uint32_t kEventPaused = 100;
inline constexpr std::uint32_t kEventCrashed = 101;
inline constexpr std::uint32_t kEventSim = 102;
inline constexpr std::uint32_t kFacilityDefinition = 50;

struct AdapterOptions {
  ClientTimeouts timeouts;
  // The simulator counts as silent after this long without a positioned frame while running.
  std::chrono::milliseconds staleAfter{12000};
};

class SimConnectAdapter final : public sim::Adapter, public MSFSAdapter {
 public:
  using Options = AdapterOptions;
  explicit SimConnectAdapter(std::string address, Options options = {});
  ~SimConnectAdapter() override;

  Result<void> Close() override;
  Result<void> Connect(const Context& ctx) override;
  bool IsDataStale() override;
  std::string Name() const override { return sim::kMSFSName; }
  void SetCaptureMode(bool on) override { captureMode_ = on; }
  Result<std::shared_ptr<sim::FrameQueue>> Subscribe(const Context& ctx) override;

  bool IsConnected() const override;
  Result<AirportFacility> RequestFacility(const Context& ctx, std::string_view icao) override;

  const std::string& Address() const { return addr_; }

 private:
  struct Stream;
  void onData(Stream& s, const RecvPacket& p);
  void onEvent(Stream& s, const RecvPacket& p);
  void forward(Stream& s);
  Result<void> setUpFacilities();
  std::shared_ptr<Client> client() const;

  const std::string addr_;
  const Options options_;
  mutable std::mutex clientMu_;
  std::shared_ptr<Client> client_;  // set by Connect, kept even when connecting fails

  std::mutex latestMu_;
  std::optional<sim::Frame> latestFrame_;
  std::optional<std::chrono::steady_clock::time_point> lastDataAt_;
  bool simRunning_ = false;

  std::atomic<bool> captureMode_{false};

  std::once_flag facilityOnce_;
  std::optional<Error> facilityErr_;
  FacilityReassembler facilityReassembler_;
  std::atomic<std::uint32_t> facilityRequestSeq_{0};

  std::shared_ptr<Stream> stream_;
  std::jthread listener_;
  std::jthread forwarder_;
};

// An unconnected MSFS adapter for a "host:port" SimConnect address.
std::unique_ptr<SimConnectAdapter> newAdapter(std::string address);

}  // namespace vorna::simconnect
