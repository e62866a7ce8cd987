#pragma once
// The Adapter for X-Plane 12: RREF datarefs over UDP for the aircraft's state, the Web API for its
// identity. Frames are paced by height and paused while the UDP data is stale; a quiet or quit
// X-Plane shows as stale data, never as the end of the stream.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sim/adapter.h"
#include "xplane/client.h"
#include "xplane/ports.h"
#include "xplane/webapi.h"

namespace vorna::xplane {

struct AdapterOptions {
  std::uint16_t udpPort = xplane::udpPort();
  std::uint16_t webAPIPort = xplane::webAPIPort();
  std::chrono::milliseconds staleAfter{10'000};
  // While X-Plane is silent the subscriptions are sent again this often, so a restarted X-Plane
  // (which has forgotten them) starts answering again.
  std::chrono::milliseconds resubscribeEvery{5'000};
  std::chrono::milliseconds webAPITimeout = WebAPIClient::kDefaultTimeout;
  // How long the first identification may hold back the first frame.
  std::chrono::milliseconds firstIdentifyWait{2'000};
  int identifyAttempts = 30;
};

class XPlaneAdapter final : public sim::Adapter {
 public:
  XPlaneAdapter(std::string host, int frequency, AdapterOptions options = {});
  ~XPlaneAdapter() override;

  Result<void> Close() override;
  Result<void> Connect(const Context& ctx) override;
  bool IsDataStale() override;
  std::string Name() const override { return sim::kXPlaneName; }
  void SetCaptureMode(bool on) override { captureMode_ = on; }
  Result<std::shared_ptr<sim::FrameQueue>> Subscribe(const Context& ctx) override;

 private:
  struct Identification;
  void produce(Context ctx, std::shared_ptr<sim::FrameQueue> frames, std::shared_ptr<Client> client);
  void startIdentification(const Context& ctx);
  bool collectIdentification();
  void stopIdentification();

  const std::string host_;
  const int freq_;
  const AdapterOptions opts_;
  std::atomic<bool> captureMode_{false};

  std::mutex mu_;  // client_ and the producer's lifetime
  std::shared_ptr<Client> client_;
  std::unique_ptr<WebAPIClient> webAPI_;
  std::optional<Context> run_;  // the producer's context: the caller's, ended by Close too
  std::thread producer_;

  // Written and read only by the producer (identification results are handed over through
  // Identification).
  AircraftIdentity aircraft_;
  bool acfFetched_ = false;
  std::shared_ptr<Identification> identifying_;
  std::thread identifyThread_;
};

}  // namespace vorna::xplane
