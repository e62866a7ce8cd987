#include "core/task_group.h"

#include <system_error>
#include <utility>

namespace vorna {

bool TaskGroup::Spawn(std::function<void(const Context&)> task) {
  std::vector<std::jthread> reaped;  // joined after the lock is released
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  reapFinishedLocked(reaped);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;
  try {
    thread = std::jthread([task = std::move(task), ctx = ctx_, finished]() mutable {
      task(ctx);
      // What the task holds goes before the thread counts as finished, so that whatever it owned
      // is gone when `running` says so.
      task = nullptr;
      finished->store(true);
    });
  } catch (const std::system_error&) {
    return false;
  }
  tasks_.push_back({std::move(thread), std::move(finished)});
  return true;
}

void TaskGroup::reapFinishedLocked(std::vector<std::jthread>& out) {
  std::erase_if(tasks_, [&](Task& t) {
    if (!t.finished->load()) return false;
    out.push_back(std::move(t.thread));
    return true;
  });
}

void TaskGroup::Stop() {
  std::vector<Task> tasks;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    tasks.swap(tasks_);
  }
  ctx_.Cancel();
  for (Task& t : tasks) {
    if (t.thread.get_id() == std::this_thread::get_id()) {
      t.thread.detach();
    } else {
      t.thread.join();
    }
  }
}

std::size_t TaskGroup::Running() {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const Task& t : tasks_) n += t.finished->load() ? 0 : 1;
  return n;
}

}  // namespace vorna
