#pragma once
// How the program's heap gives memory back to the system. The connector runs for hours beside the
// simulator, and its web workers each allocate and free megabytes for a flight page; left alone,
// glibc keeps what every worker freed in that worker's own pool (one per thread, up to eight per
// processor), so a burst of pages leaves the process hundreds of megabytes larger for good.

namespace vorna::platform {

// Called once at start, before any thread: on Linux the allocator shares two pools among all
// threads. Windows' process heap is shared by its threads already; nothing to set there.
void configureHeap();

// Hands memory the program has freed back to the system: glibc's malloc_trim, Windows' heap
// resource optimisation. Costs a walk over the free memory, so it is for moments of rest (the last
// request of a burst served), not for every allocation. Safe from any thread at any time.
void returnFreeMemory();

}  // namespace vorna::platform
