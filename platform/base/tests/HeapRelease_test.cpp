#include "beamora/base/HeapRelease.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace beamora::base {
namespace {

double RssMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return -1;
}

// A written block; the barrier keeps the compiler from leaving out a block it sees unused.
void* Touched(size_t bytes) {
  void* p = std::malloc(bytes);
  if (p != nullptr) std::memset(p, 1, bytes);
  asm volatile("" : : "r"(p) : "memory");
  return p;
}

// A presentation's pattern, on a thread of its own as a coder's would be: a large picture freed,
// then a smaller one. Left alone the C library would serve the second from the thread's heap
// (its threshold having risen to the first) and keep it there after the free.
TEST(HeapRelease, LargeBlocksGoBackWhenFreedAfterALargerOne) {
  KeepLargeBlocksReturnable();
  const double before = RssMiB();
  double during = 0, after = 0;
  std::thread([&] {
    std::free(Touched(24u << 20));
    void* second = Touched(16u << 20);
    during = RssMiB();
    std::free(second);
    after = RssMiB();
  }).join();
  EXPECT_GT(during - before, 14);
  EXPECT_LT(after - before, 2);
}

// Blocks below the threshold freed in the middle of a thread's heap: a live block after them
// keeps the heap from shrinking, yet their pages go back.
TEST(HeapRelease, FreePagesInsideAThreadsHeapGoBack) {
  KeepLargeBlocksReturnable();
  double full = 0, freed = 0, returned = 0;
  std::thread([&] {
    std::vector<void*> blocks;
    for (int i = 0; i < 256; ++i) blocks.push_back(Touched(96u << 10));  // 24 MiB
    void* pin = Touched(4096);
    full = RssMiB();
    for (void* b : blocks) std::free(b);
    freed = RssMiB();
    ReturnFreeMemory();
    returned = RssMiB();
    std::free(pin);
  }).join();
  EXPECT_GT(freed - returned, 16) << "full " << full << " freed " << freed;
}

}  // namespace
}  // namespace beamora::base
