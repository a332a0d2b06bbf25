#include "LzoBlockCompressor.h"

#include <lzo/lzo1x.h>

static_assert(LzoBlockCompressor::kOk == LZO_E_OK);
static_assert(LzoBlockCompressor::kError == LZO_E_ERROR);
static_assert(LzoBlockCompressor::kOutputOverrun == LZO_E_OUTPUT_OVERRUN);
// liblzo2 documents its work memory as 16,384 pointer-sized entries: 65,536 bytes on a 32-bit
// build, twice that on a 64-bit one. The documented figure is held, whatever a given release
// happens to touch.
static_assert(LZO1X_1_MEM_COMPRESS >= 65536);

namespace {

bool LzoStarted() {
  static const bool started = lzo_init() == LZO_E_OK;
  return started;
}

constexpr size_t kWorkWords = (LZO1X_1_MEM_COMPRESS + sizeof(uint64_t) - 1) / sizeof(uint64_t);

}  // namespace

LzoBlockCompressor::LzoBlockCompressor()
    : work_(std::make_unique_for_overwrite<uint64_t[]>(kWorkWords)) {}

size_t LzoBlockCompressor::WorstCaseSize(size_t size) { return size + size / 16 + 64 + 3; }

size_t LzoBlockCompressor::WorkMemoryBytes() { return kWorkWords * sizeof(uint64_t); }

int LzoBlockCompressor::Compress(const uint8_t* in, size_t size, uint8_t* out, size_t* length) {
  const size_t capacity = *length;
  *length = 0;
  if (!LzoStarted()) return kError;
  // lzo1x_1_compress writes as far as the data takes it; only the worst case is safe.
  if (capacity < WorstCaseSize(size)) return kOutputOverrun;
  lzo_uint written = 0;
  const int rc = lzo1x_1_compress(in, size, out, &written, work_.get());
  if (rc != LZO_E_OK) return rc;
  *length = written;
  return kOk;
}
