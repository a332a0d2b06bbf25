#pragma once
// The reference side of the pipeline benchmarks: a bare codec loop run for a fixed time.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "BareCodecs.h"

namespace beamora::bench {

// Frames per second of encodeOne(frame) called back to back, frame counting from 0, for at
// least seconds of wall time (at least one call).
template <typename F>
double BareFps(F&& encodeOne, double seconds) {
  int frames = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    encodeOne(frames++);
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < seconds);
  return frames / elapsed;
}

// size bytes at data through bare LZO in pieces of at most block bytes, as the raw coding cuts
// a frame into blocks.
inline void CompressInBlocks(BareLzo& lzo, const uint8_t* data, size_t size, size_t block) {
  for (size_t at = 0; at < size; at += block) lzo.Encode(data + at, std::min(block, size - at));
}

}  // namespace beamora::bench
