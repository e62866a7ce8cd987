/*
 * Spreads indexes over threads through one shared atomic counter, so a thread with quick jobs
 * simply takes more of them.
 */
#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace vorna {

void forEachInParallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) job(i);
  };
  // The caller is a worker too: 8 threads and 3 jobs make 2 helpers.
  const std::size_t helpers = std::min<std::size_t>(threads == 0 ? 0 : threads - 1, count == 0 ? 0 : count - 1);
  std::vector<std::jthread> pool;
  pool.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads already made and this one share what is left
    }
  }
  work();
}  // the pool joins here

unsigned burstThreads(unsigned cap) {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 for unknown, counted as one; a `cap` of 0 also gives 1.
  return std::max(1u, std::min(n == 0 ? 1u : n, cap));
}

}  // namespace vorna
