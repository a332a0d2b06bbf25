// Raw image blocks through liblzo2's LZO1X-1: every block comes back whole through the safe
// decompressor, and a buffer below the worst case is refused before liblzo2 can run past it.

#include "LzoBlockCompressor.h"

#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <memory>
#include <random>
#include <vector>

#include "DesktopPicture.h"

namespace {

std::vector<uint8_t> Noise(size_t size) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = uint8_t(random());
  return bytes;
}

TEST(LzoBlockCompressor, BlocksRoundTripThroughTheSafeDecompressor) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"desktop 1920x1080 at 32 bits", beamora::test::DesktopPicture(1920, 1080)},
      {"incompressible 1.5 MiB", Noise(0x180000)},
  };
  LzoBlockCompressor lzo;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t capacity = LzoBlockCompressor::WorstCaseSize(c.block.size());
    auto out = std::make_unique<uint8_t[]>(capacity);  // exact: ASan sees any overrun
    size_t length = capacity;
    ASSERT_EQ(lzo.Compress(c.block.data(), c.block.size(), out.get(), &length),
              LzoBlockCompressor::kOk);
    ASSERT_GT(length, 0u);
    ASSERT_LE(length, capacity);
    std::vector<uint8_t> back(c.block.size() + 1);
    lzo_uint back_length = back.size();
    ASSERT_EQ(lzo1x_decompress_safe(out.get(), length, back.data(), &back_length, nullptr),
              LZO_E_OK);
    back.resize(back_length);
    EXPECT_EQ(back, c.block);
  }
}

// lzo1x_1_compress writes as far as the data takes it, so a buffer below the worst case is
// refused even when this block's output would have fitted; nothing is written.
TEST(LzoBlockCompressor, ABufferBelowTheWorstCaseIsRefusedWithoutAWrite) {
  const std::vector<uint8_t> block = beamora::test::DesktopPicture(256, 64);
  LzoBlockCompressor lzo;
  const size_t worst = LzoBlockCompressor::WorstCaseSize(block.size());
  for (size_t capacity : {size_t(0), size_t(100), worst - 1}) {
    SCOPED_TRACE(capacity);
    std::vector<uint8_t> out(worst, 0xA5);
    size_t length = capacity;
    EXPECT_EQ(lzo.Compress(block.data(), block.size(), out.data(), &length),
              LzoBlockCompressor::kOutputOverrun);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(worst, 0xA5));
  }
}

}  // namespace
