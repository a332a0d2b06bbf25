#include "beamora/base/HeapRelease.h"

#include <malloc.h>

#include <mutex>

namespace beamora::base {

namespace {
// Above every block a frame's steady work allocates and frees (coder scratch rows, damage
// lists), below the smallest picture-sized area worth handing back.
constexpr int kLargeBlockBytes = 1 << 20;
}  // namespace

void KeepLargeBlocksReturnable() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
    mallopt(M_TRIM_THRESHOLD, kLargeBlockBytes);
  });
}

// malloc_trim also releases the whole free pages inside every thread's heap, not only the end
// of the main one.
void ReturnFreeMemory() { malloc_trim(0); }

}  // namespace beamora::base
