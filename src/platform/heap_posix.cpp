#include "platform/heap.h"

#include <cstdlib>  // defines __GLIBC__ with glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vorna::platform {

// Two pools: a page and a background save in progress at once do not wait on each other, and at
// most two pools' worth of freed memory is held between trims.
void configureHeap() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 2);
#endif
}

void returnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vorna::platform
