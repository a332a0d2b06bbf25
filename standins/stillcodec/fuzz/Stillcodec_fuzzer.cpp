// Arbitrary sizes, depths, qualities, subsamplings and output capacities against the JPEG
// entry point: it either fits the JPEG into exactly the capacity given or refuses, and never
// writes past the buffer (the buffer is allocated at its exact size for the sanitizer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "stillcodec/Stillcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  static STILLCODEC_HANDLE handle = Stillcodec_Init();
  const int width = data[0] % 80;  // 0 included: must be refused
  const int height = data[1] % 80;
  const int bpp = data[2] & 1 ? 32 : (data[2] & 2 ? 24 : data[2]);
  const int quality = data[3] % 104;
  static const int kSamplings[] = {420, 422, 444, 411, 0};
  const int samp = kSamplings[data[4] % 5];
  const uint32_t capacity = uint32_t(data[5]) << 8 | data[6];
  const uint8_t fill = data[7];

  std::vector<uint8_t> pixels(size_t(width) * height * 4, fill);
  for (size_t i = 8, at = 0; i < size && at < pixels.size(); ++i, at += 7) pixels[at] = data[i];
  auto out = std::make_unique<uint8_t[]>(capacity == 0 ? 1 : capacity);
  uint32_t length = capacity;
  const int rc = Stillcodec_Encode(handle, out.get(), &length, pixels.data(), width, height, bpp,
                                   quality, samp);
  if (rc == STILLCODEC_OK && (length > capacity || length < 4 || out[0] != 0xFF || out[1] != 0xD8))
    std::abort();
  if (rc != STILLCODEC_OK && length != 0) std::abort();
  return 0;
}
