#pragma once
// A context that also ends after a time limit: for work that must give up after a few seconds
// even when nobody cancels it (look-ups made while a lock is held).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/context.h"

namespace vorna {

class DeadlineContext {
 public:
  DeadlineContext(const Context& parent, std::chrono::steady_clock::duration limit)
      : ctx_(parent.Child()), expired_(std::make_shared<std::atomic<bool>>(false)) {
    timer_ = std::jthread([ctx = ctx_, expired = expired_, limit](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait_for(lock, stop, limit, [] { return false; });
      if (stop.stop_requested()) return;
      expired->store(true);
      ctx.Expire();
    });
  }
  // Releases the deadline (the timer stops; the context itself is cancelled so nothing started
  // under it outlives the caller's wait).
  ~DeadlineContext() {
    timer_.request_stop();
    if (timer_.joinable()) timer_.join();
    ctx_.Cancel();
  }
  DeadlineContext(const DeadlineContext&) = delete;
  DeadlineContext& operator=(const DeadlineContext&) = delete;

  const Context& Ctx() const { return ctx_; }
  // True once the time limit has passed.
  bool Expired() const { return expired_->load(); }

 private:
  Context ctx_;
  std::shared_ptr<std::atomic<bool>> expired_;
  std::jthread timer_;
};

}  // namespace vorna
