// A task group's owner can rely on it: once stopped, no task of it runs, whatever the tasks were
// doing, and a task that lets go of the group's last owner does not wait for itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/task_group.h"

namespace vorna {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, StopEndsTheContextAndWaitsForEveryTask) {
  struct Case {
    const char* name;
    bool parentEnds;  // the parent context ends before the stop
  };
  for (const Case c : {Case{"stopped", false}, Case{"parent ended first", true}}) {
    SCOPED_TRACE(c.name);
    Context parent;
    std::atomic<int> ended = 0;
    {
      TaskGroup tasks(parent);
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(tasks.Spawn([&](const Context& ctx) {
          ctx.Wait();  // would sleep for ever without the group's context
          std::this_thread::sleep_for(20ms);
          ++ended;
        }));
      }
      EXPECT_EQ(tasks.Running(), 3u);
      if (c.parentEnds) parent.Cancel();
      tasks.Stop();
      EXPECT_EQ(ended.load(), 3) << "stop returned before its tasks ended";
      EXPECT_EQ(tasks.Running(), 0u);
      EXPECT_FALSE(tasks.Spawn([&](const Context&) { ++ended; })) << "a stopped group took a task";
    }
    EXPECT_EQ(ended.load(), 3);
    EXPECT_EQ(parent.Done(), c.parentEnds) << "the group's stop reached its parent";
  }
}

TEST(TaskGroup, FinishedTasksDoNotPileUp) {
  TaskGroup tasks;
  std::atomic<int> ran = 0;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(tasks.Spawn([&](const Context&) { ++ran; }));
  for (auto until = std::chrono::steady_clock::now() + 10s; tasks.Running() > 0;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(ran.load(), 200);
}

// The photo cache's pattern: the owner lives in a shared_ptr that a task may hold last.
TEST(TaskGroup, TaskDroppingTheLastOwnerOfItsGroupDoesNotDeadlock) {
  struct Owner {
    TaskGroup tasks;
  };
  auto owner = std::make_shared<Owner>();
  std::atomic<bool> release = false;
  std::atomic<bool> done = false;
  ASSERT_TRUE(owner->tasks.Spawn([keep = owner, &release, &done](const Context&) mutable {
    while (!release) std::this_thread::sleep_for(1ms);
    keep.reset();  // the group's destructor runs on this very task
    done = true;
  }));
  owner.reset();
  release = true;
  for (auto until = std::chrono::steady_clock::now() + 10s; !done;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the task waited for itself";
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace
}  // namespace vorna
