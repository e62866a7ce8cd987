#pragma once
// Cancellation context: a stop signal that background work watches. A child context stops when
// its parent stops (root context → one simulator connection), and can also be stopped alone.
// Waits and sleeps on a context are interruptible.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vorna {

class Context {
 public:
  // A new root context that ends only when cancelled.
  Context();

  // A context that ends when this one ends or when it is cancelled itself.
  Context Child() const;

  void Cancel() const;
  // Ends the context because its time limit passed; children learn the same cause.
  void Expire() const;
  bool Done() const;
  // Why the context ended, in the words Go programs use: "context deadline exceeded" after
  // `expire`, else "context canceled"; empty while it runs.
  const char* ErrText() const;

  // Blocks until the context ends.
  void Wait() const;

  // Sleeps for `d` or until the context ends. Returns true when the full time elapsed,
  // false when the context ended first.
  template <typename Rep, typename Period>
  bool SleepFor(std::chrono::duration<Rep, Period> d) const {
    return SleepUntil(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
  }
  bool SleepUntil(std::chrono::steady_clock::time_point deadline) const;

  // Runs `fn` once when the context ends (at once if it already has). The returned id removes the
  // callback with `RemoveCallback` when the watcher goes away first.
  std::uint64_t OnCancel(std::function<void()> fn) const;
  void RemoveCallback(std::uint64_t id) const;

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
    bool expired = false;  // ended by its time limit (or a parent's)
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::shared_ptr<State> parent;  // keeps the parent alive while a child watches it
    std::uint64_t parentCallback = 0;
    ~State();
  };
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  static void cancelState(const std::shared_ptr<State>& s, bool expired = false);

  std::shared_ptr<State> state_;
};

// Removes a cancel callback when it goes out of scope.
class CancelCallback {
 public:
  CancelCallback(const Context& ctx, std::function<void()> fn) : ctx_(ctx), id_(ctx.OnCancel(std::move(fn))) {}
  ~CancelCallback() { ctx_.RemoveCallback(id_); }
  CancelCallback(const CancelCallback&) = delete;
  CancelCallback& operator=(const CancelCallback&) = delete;

 private:
  Context ctx_;
  std::uint64_t id_;
};

}  // namespace vorna
