#pragma once
// The link to one simulator. A fresh adapter is made for every connection attempt: connected
// once, subscribed at most once, closed once. It turns the simulator's protocol into Frames.

#include <memory>
#include <string>

#include "core/channel.h"
#include "core/context.h"
#include "core/error.h"
#include "sim/frame.h"

namespace vorna::sim {

// Frames flow from the adapter to one consumer; the adapter never waits on a full queue.
using FrameQueue = Channel<Frame>;
inline constexpr std::size_t kFrameQueueCapacity = 10;

inline constexpr const char* kMSFSName = "MSFS2024";
inline constexpr const char* kXPlaneName = "XP12";

class Adapter {
 public:
  virtual ~Adapter() = default;

  virtual Result<void> Close() = 0;
  virtual Result<void> Connect(const Context& ctx) = 0;
  // True when the link is up but the simulator has stopped delivering data.
  virtual bool IsDataStale() = 0;
  virtual std::string Name() const = 0;
  virtual void SetCaptureMode(bool on) = 0;
  // Starts the stream. The adapter closes the queue when it stops producing; the consumer treats
  // a closed queue as the end of the connection.
  virtual Result<std::shared_ptr<FrameQueue>> Subscribe(const Context& ctx) = 0;
};

// Frames per second for the latest frame's height: dense near the ground, sparse in cruise.
inline int frameRateForHeight(const Frame& f, int baseRate = 1) {
  if (f.AltitudeAGL < 100) return 10;
  if (!f.OnGround && f.AltitudeAGL < 500) return 5;
  if (!f.OnGround && f.AltitudeAGL < 1000) return 2;
  return baseRate;
}

}  // namespace vorna::sim
