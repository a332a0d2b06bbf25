#pragma once
// What a long run of openings may not let grow: the bytes the process's allocator holds for the
// program (the sanitizers' own count in their builds, glibc's small and mapped blocks otherwise)
// and the descriptors it holds.

#include <cstddef>
#include <filesystem>

#include "HeapInUse.h"

namespace beamora::sender::ui::test {

using ::beamora::test::HeapInUse;

// Descriptors the process holds now.
inline size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

}  // namespace beamora::sender::ui::test
