/*
 * Copies of a Context share one State, so cancelling any copy ends them all. Cancellation travels
 * from parent to child through callbacks registered in the parent's State.
 */
#include "core/context.h"

#include <vector>

namespace vorna {

Context::Context() : state_(std::make_shared<State>()) {}

// A child born from an ended parent has callback id 0, which erases nothing because ids start at
// 1.
Context::State::~State() {
  if (parent) {
    std::lock_guard lock(parent->mu);
    parent->callbacks.erase(parentCallback);
  }
}

Context Context::Child() const {
  auto childState = std::make_shared<State>();
  childState->parent = state_;
  // The parent's callback holds the child weakly; a strong pointer would form a cycle, since the
  // child owns its parent.
  std::weak_ptr<State> weak = childState;
  // Held from the check through registration, so a cancellation cannot slip in between and miss
  // the child.
  std::unique_lock lock(state_->mu);
  if (state_->cancelled) {
    childState->cancelled = true;
    childState->expired = state_->expired;
    return Context(childState);
  }
  std::uint64_t id = state_->nextId++;
  // Runs from the parent's cancelState, after the parent has recorded its cause.
  state_->callbacks.emplace(id, [weak, parent = std::weak_ptr<State>(state_)] {
    auto s = weak.lock();
    if (!s) return;
    bool expired = false;
    if (auto p = parent.lock()) {
      std::lock_guard lock(p->mu);
      expired = p->expired;
    }
    cancelState(s, expired);
  });
  childState->parentCallback = id;
  return Context(childState);
}

void Context::cancelState(const std::shared_ptr<State>& s, bool expired) {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard lock(s->mu);
    // The first cause wins: Expire after Cancel changes nothing.
    if (s->cancelled) return;
    s->cancelled = true;
    s->expired = expired;
    callbacks.swap(s->callbacks);
  }
  s->cv.notify_all();
  // Callbacks run outside the lock: they may cancel children or wake other waiters.
  for (auto& [id, fn] : callbacks) fn();
}

void Context::Cancel() const { cancelState(state_); }

void Context::Expire() const { cancelState(state_, true); }

const char* Context::ErrText() const {
  std::lock_guard lock(state_->mu);
  if (!state_->cancelled) return "";
  return state_->expired ? "context deadline exceeded" : "context canceled";
}

bool Context::Done() const {
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

void Context::Wait() const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->cancelled; });
}

bool Context::SleepUntil(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(state_->mu);
  // The wait returns the predicate's value, so reaching the deadline uncancelled gives false,
  // negated to true.
  return !state_->cv.wait_until(lock, deadline, [&] { return state_->cancelled; });
}

std::uint64_t Context::OnCancel(std::function<void()> fn) const {
  std::unique_lock lock(state_->mu);
  if (state_->cancelled) {
    // Unlocked first because fn may use this context, and the mutex is not recursive. The 0 tells
    // RemoveCallback there is nothing to remove.
    lock.unlock();
    fn();
    return 0;
  }
  std::uint64_t id = state_->nextId++;
  state_->callbacks.emplace(id, std::move(fn));
  return id;
}

void Context::RemoveCallback(std::uint64_t id) const {
  if (id == 0) return;
  std::lock_guard lock(state_->mu);
  state_->callbacks.erase(id);
}

}  // namespace vorna
