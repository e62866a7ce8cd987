#pragma once
// Short bursts of independent work a user is waiting for (a page of flights with their payloads),
// spread over a few threads. The threads are made for the call and joined before it returns, so
// nothing outlives it, and the calling thread takes its share.

#include <cstddef>
#include <functional>

namespace vorna {

// Runs job(i) once for every i in [0, count), in order of i as far as threads pick them up, on up
// to `threads` threads (the caller's included); returns when every job has run. When no thread can
// be made the caller runs the rest alone. job must be safe to run at once for different i.
void forEachInParallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job);

// The threads for one burst: the processors, at most `cap` (at least 1).
unsigned burstThreads(unsigned cap);

}  // namespace vorna
