#pragma once
// LZO1X-1 compression of raw image blocks through liblzo2, with the work memory the library
// asks for and a capacity check that lzo1x_1_compress itself does not make. One per image
// client; one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

class LzoBlockCompressor {
 public:
  // liblzo2's results that Compress passes on.
  static constexpr int kOk = 0;
  static constexpr int kError = -1;          // liblzo2 did not start
  static constexpr int kOutputOverrun = -5;  // capacity below WorstCaseSize

  LzoBlockCompressor();
  LzoBlockCompressor(const LzoBlockCompressor&) = delete;
  LzoBlockCompressor& operator=(const LzoBlockCompressor&) = delete;

  // The largest output LZO1X-1 may produce from size bytes: size + size / 16 + 67.
  static size_t WorstCaseSize(size_t size);
  // Bytes of work memory held: LZO1X-1's own requirement for this build (16,384 dictionary
  // entries of one pointer each: 65,536 bytes on a 32-bit build, 131,072 on a 64-bit one).
  static size_t WorkMemoryBytes();

  // Compresses size bytes at in into out. *length: the capacity of out on entry, the
  // compressed size on return (0 on failure). The capacity must be at least
  // WorstCaseSize(size), whatever the data: otherwise kOutputOverrun and nothing is written.
  // in and out must not overlap.
  int Compress(const uint8_t* in, size_t size, uint8_t* out, size_t* length);

 private:
  std::unique_ptr<uint64_t[]> work_;  // aligned as liblzo2 wants its dictionary
};
