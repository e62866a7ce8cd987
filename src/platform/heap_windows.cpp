#include <windows.h>
// windows.h first: malloc.h's _heapmin needs its types.
#include <malloc.h>

#include "platform/heap.h"

namespace vorna::platform {
namespace {

// HeapOptimizeResources (Windows 8.1 and later), which the mingw-w64 headers do not name yet.
constexpr auto kHeapOptimizeResources = static_cast<HEAP_INFORMATION_CLASS>(3);
struct HeapOptimizeResourcesInformation {
  DWORD Version = 1;  // HEAP_OPTIMIZE_RESOURCES_CURRENT_VERSION
  DWORD Flags = 0;
};

}  // namespace

void configureHeap() {}

void returnFreeMemory() {
  // A null heap handle: every heap of the process drops its caches and decommits what it can.
  HeapOptimizeResourcesInformation info;
  if (HeapSetInformation(nullptr, kHeapOptimizeResources, &info, sizeof info)) return;
  // Older systems: the C runtime's own way, which compacts its heap.
  _heapmin();
}

}  // namespace vorna::platform
