#pragma once
// Bounded queue between tasks. Senders never block: a full queue reports the drop and the
// sender carries on (an adapter must never stall on a slow consumer). Receivers block until a
// value arrives, the queue is closed and drained, or their context ends.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "core/context.h"

namespace vorna {

enum class SendResult { Sent, Full, Closed };

template <typename T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  SendResult TrySend(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return SendResult::Closed;
      if (items_.size() >= capacity_) return SendResult::Full;
      items_.push_back(std::move(value));
    }
    cv_.notify_one();
    return SendResult::Sent;
  }

  // Next value; nullopt once the queue is closed and empty, or when `ctx` ends.
  std::optional<T> Receive(const Context& ctx) {
    CancelCallback wake(ctx, [this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || closed_ || ctx.Done(); });
    if (ctx.Done()) return std::nullopt;
    return popLocked();
  }

  // Like receive, but gives up after `timeout`.
  template <typename Rep, typename Period>
  std::optional<T> ReceiveFor(const Context& ctx, std::chrono::duration<Rep, Period> timeout) {
    CancelCallback wake(ctx, [this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_ || ctx.Done(); });
    if (ctx.Done()) return std::nullopt;
    return popLocked();
  }

  std::optional<T> TryReceive() {
    std::lock_guard lock(mu_);
    return popLocked();
  }

  // After close no value is ever accepted; values already queued can still be received.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  // True once closed and every queued value has been taken.
  bool Drained() const {
    std::lock_guard lock(mu_);
    return closed_ && items_.empty();
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  std::size_t Capacity() const { return capacity_; }

 private:
  std::optional<T> popLocked() {
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace vorna
