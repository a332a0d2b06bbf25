// Arbitrary bytes as a JPEG file: the reader must fail or decode, never crash or write outside
// the picture. The bytes reach it through a memory file, as a path, like any file would.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "stillread/Stillread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("stillread-fuzz", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != ssize_t(size)) {
    close(fd);
    return 0;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int w = 0, h = 0;
  if (GetJpegHeader(&w, &h, path) == 0 && w > 0 && h > 0 && long(w) * h <= 4000L * 4000) {
    // Shrink into a small picture of either depth; the guard after it must stay zero.
    const int pw = 97, ph = 61, bits = (size & 1) ? 16 : 32;
    const long stride = StillreadStride(pw, bits);
    std::vector<uint8_t> buf(size_t(stride) * ph + 16, 0);
    LoadJpegFileZ(buf.data(), path, 64, 48, 5, 7, pw, ph, bits, int(size & 2));
    for (size_t i = size_t(stride) * ph; i < buf.size(); ++i)
      if (buf[i] != 0) std::abort();
  }
  close(fd);
  return 0;
}
