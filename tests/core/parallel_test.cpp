/*
 * Runs forEachInParallel with jobs that record their index, their thread or how many overlap, and
 * checks those records once the call returns. The records are locals captured by reference, so no
 * job may outlive the call.
 */
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vorna {
namespace {

TEST(ForEachInParallel, RunsEveryJobOnceAndReturnsWhenAllHaveRun) {
  struct Case {
    std::size_t count;
    unsigned threads;
  };
  for (Case c : {Case{0, 4}, Case{1, 4}, Case{7, 1}, Case{7, 0}, Case{500, 4}, Case{3, 64}}) {
    std::vector<std::atomic<int>> runs(c.count);
    std::mutex mu;
    std::set<std::thread::id> threads;
    forEachInParallel(c.count, c.threads, [&](std::size_t i) {
      runs[i].fetch_add(1);
      // The counters are atomic, but the set is not, so inserts from several threads need the
      // lock.
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << c.count << "/" << c.threads << " #" << i;
    // {3, 64} allows at most 3 distinct threads, {7, 0} allows 1; with {0, 4} the set stays empty.
    EXPECT_LE(threads.size(), std::max<std::size_t>(1, std::min<std::size_t>(c.count, c.threads)));
    if (c.threads <= 1 && c.count > 0) {
      EXPECT_EQ(*threads.begin(), std::this_thread::get_id());
    }
  }
}

TEST(ForEachInParallel, SpreadsLongJobsOverTheThreadsAndJoinsThemAll) {
  std::atomic<int> running{0}, most{0};
  forEachInParallel(4, 4, [&](std::size_t) {
    const int now = running.fetch_add(1) + 1;
    // Raises the peak to now; a failed exchange reloads seen, so the loop ends once another job
    // has stored as much.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Each job waits until all four run at once (or gives up), so a pool that runs them one by one fails.
    for (int i = 0; i < 2000 && most.load() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Jobs still waiting look at the peak, which never drops, so leaving early cannot strand them.
    running.fetch_sub(1);
  });
  EXPECT_EQ(most.load(), 4);
  EXPECT_EQ(running.load(), 0);
}

TEST(BurstThreads, IsAtLeastOneAndAtMostTheCap) {
  EXPECT_EQ(burstThreads(1), 1u);
  EXPECT_GE(burstThreads(8), 1u);
  EXPECT_LE(burstThreads(8), 8u);
  EXPECT_EQ(burstThreads(0), 1u);
}

}  // namespace
}  // namespace vorna
