#pragma once
// Background work owned by whoever starts it. Each task runs on a thread of its own and watches the
// group's context, which ends with the parent context or when the group stops. Stopping (the
// destructor does) ends that context and waits for every task, so a task may refer to its owner's
// members as long as the group is declared after them.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/context.h"

namespace vorna {

class TaskGroup {
 public:
  TaskGroup() : TaskGroup(Context()) {}
  explicit TaskGroup(const Context& parent) : ctx_(parent.Child()) {}
  ~TaskGroup() { Stop(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `task` with the group's context. False, and `task` never runs, once the group has
  // stopped or when no thread can be made.
  bool Spawn(std::function<void(const Context&)> task);

  // Ends the context and waits for every task; later spawns are refused. A task that ends up
  // stopping its own group (by dropping the last owner of it) is not waited for: it is already on
  // its way out and refers to nothing of the group's.
  void Stop();

  // Tasks started and not yet finished.
  std::size_t Running();

  // Ends when the group stops: for work of the owner's that must not hold up the stop either.
  const Context& context() const { return ctx_; }

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;  // set as the thread's last step: joining it is quick
  };
  void reapFinishedLocked(std::vector<std::jthread>& out);

  Context ctx_;
  std::mutex mu_;
  bool stopped_ = false;
  std::vector<Task> tasks_;
};

}  // namespace vorna
