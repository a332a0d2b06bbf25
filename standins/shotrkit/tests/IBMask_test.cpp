// Golden outputs of IBMask for every colour format, and its refusal of blocks it cannot copy.
#include "shotrkit/IBMask.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A 3 x 2 picture of 32-bit B,G,R,A pixels; the rectangle is (1, 0)-(2, 0): pixels A and B.
std::vector<uint8_t> Picture() {
  // Row 0 holds a zero pixel, A = (12 34 56 78) and B = (FF 80 00 FF); row 1 holds 09s and two
  // more pixels, so any read outside the rectangle would change the output.
  return {0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0xFF, 0x80, 0x00, 0xFF,
          9, 9, 9, 9, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
}

// Width and height describe the whole stored picture; left/top/right/bottom are an inclusive
// rectangle within it, here row 0, columns 1..2.
IMAGE_BLOCK Block(std::vector<uint8_t>& pixels, uint32_t src, uint32_t dst) {
  IMAGE_BLOCK b{};
  b.data = pixels.data();
  b.width = 3;
  b.height = 2;
  b.left = 1;
  b.top = 0;
  b.right = 2;
  b.bottom = 0;
  b.srcFormat = src;
  b.colorFormat = dst;
  return b;
}

// Each format's bytes for pixels A and B. For RGB565, A has B=0x12, G=0x34, R=0x56: (0x56>>3)<<11
// | (0x34>>2)<<5 | 0x12>>3 = 0x51A2, written low byte first as A2 51. BGRX32 zeroes alpha, the
// opaque variant sets it to FF, BGR24 drops it.
TEST(IBMask, GoldenOutputPerFormat) {
  struct Case {
    uint32_t format;
    std::vector<uint8_t> want;
  } cases[] = {
      {COLOR_FORMAT_RGB555, {0xC2, 0x28, 0x1F, 0x02}},
      {COLOR_FORMAT_RGB565, {0xA2, 0x51, 0x1F, 0x04}},
      {COLOR_FORMAT_BGRX32, {0x12, 0x34, 0x56, 0x00, 0xFF, 0x80, 0x00, 0x00}},
      {COLOR_FORMAT_BGRA32, {0x12, 0x34, 0x56, 0x78, 0xFF, 0x80, 0x00, 0xFF}},
      {COLOR_FORMAT_BGRX32_OPAQUE, {0x12, 0x34, 0x56, 0xFF, 0xFF, 0x80, 0x00, 0xFF}},
      {COLOR_FORMAT_BGR24, {0x12, 0x34, 0x56, 0xFF, 0x80, 0x00}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pixels = Picture();
    const IMAGE_BLOCK b = Block(pixels, COLOR_FORMAT_BGRA32, c.format);
    ASSERT_EQ(IBMaskSize(&b), c.want.size()) << c.format;
    // One guard byte of 0xEE past the expected size catches any write beyond what IBMaskSize
    // reports.
    std::vector<uint8_t> out(c.want.size() + 1, 0xEE);
    ASSERT_EQ(IBMask(out.data(), &b), int(c.want.size())) << c.format;
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), c.want) << c.format;
    EXPECT_EQ(out.back(), 0xEE) << "wrote past its size, format " << c.format;
  }
}

// The 32-to-24-bit path packs four pixels at a time: every row width around that step, and
// rectangles that start at any column, give the per-pixel result and write nothing more.
TEST(IBMask, PacksBgr24AtEveryRowWidth) {
  // Starting columns 0..3 cover each alignment to the four-pixel step, and rights up to 12 give
  // widths from 1 to 13 pixels.
  constexpr int kWidth = 13, kHeight = 3;
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  // Every byte differs from its neighbours (step 37 mod 256), so a misplaced copy cannot match.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37 + 11);
  for (int left = 0; left < 4; ++left) {
    for (int right = left; right < kWidth; ++right) {
      IMAGE_BLOCK b{};
      b.data = pixels.data();
      b.width = kWidth;
      b.height = kHeight;
      b.left = left;
      b.right = right;
      b.top = 1;
      b.bottom = 2;
      b.srcFormat = COLOR_FORMAT_BGRA32;
      b.colorFormat = COLOR_FORMAT_BGR24;
      std::vector<uint8_t> want;
      for (int y = 1; y <= 2; ++y)
        for (int x = left; x <= right; ++x)
          for (int c = 0; c < 3; ++c) want.push_back(pixels[(size_t(y) * kWidth + x) * 4 + c]);
      // Four guard bytes, a whole packing step's worth, beyond the expected output.
      std::vector<uint8_t> out(want.size() + 4, 0xEE);
      ASSERT_EQ(IBMask(out.data(), &b), int(want.size())) << left << ".." << right;
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + want.size()), want)
          << left << ".." << right;
      EXPECT_EQ(std::vector<uint8_t>(out.end() - 4, out.end()), std::vector<uint8_t>(4, 0xEE))
          << "wrote past its size, " << left << ".." << right;
    }
  }
}

TEST(IBMask, SixteenBitSourcesExpand) {
  // One 565 pixel (0x51A2) and one 555 pixel (0x28C2), both from pixel A above.
  std::vector<uint8_t> p565 = {0xA2, 0x51};
  IMAGE_BLOCK b{};
  b.data = p565.data();
  // The zero-initialised rectangle (0, 0)-(0, 0) selects the single pixel.
  b.width = b.height = 1;
  b.srcFormat = COLOR_FORMAT_RGB565;
  b.colorFormat = COLOR_FORMAT_BGRA32;
  std::vector<uint8_t> out(4);
  ASSERT_EQ(IBMask(out.data(), &b), 4);
  // Each field's top bits repeat into its low bits: red 10 becomes 10<<3 | 10>>2 = 0x52, green 13
  // becomes 0x34, blue 2 becomes 0x10; alpha comes out as FF.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x10, 0x34, 0x52, 0xFF}));
  std::vector<uint8_t> p555 = {0xC2, 0x28};
  b.data = p555.data();
  b.srcFormat = COLOR_FORMAT_RGB555;
  ASSERT_EQ(IBMask(out.data(), &b), 4);
  // In 555 green has five bits: 6<<3 | 6>>2 = 0x31.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x10, 0x31, 0x52, 0xFF}));
}

TEST(IBMask, BottomUpRowsComeOutTopFirst) {
  std::vector<uint8_t> pixels = Picture();
  IMAGE_BLOCK b = Block(pixels, COLOR_FORMAT_BGRA32, COLOR_FORMAT_BGR24);
  b.left = 0;
  b.right = 0;
  b.bottom = 1;
  // Column 0, rows 0..1, with stored row 1 read first: the 09 pixel, then the zero pixel, each cut
  // to three bytes.
  b.bottomUp = 1;
  std::vector<uint8_t> out(6);
  ASSERT_EQ(IBMask(out.data(), &b), 6);
  // Stored row 1 is the picture's top row.
  EXPECT_EQ(out, (std::vector<uint8_t>{9, 9, 9, 0, 0, 0}));
}

TEST(IBMask, RefusesBlocksItCannotCopy) {
  std::vector<uint8_t> pixels = Picture();
  std::vector<uint8_t> out(64, 0xEE);
  struct Case {
    const char* what;
    void (*edit)(IMAGE_BLOCK&);
  } cases[] = {
      {"boundary block", [](IMAGE_BLOCK& b) { b.top = -1; }},
      {"right outside", [](IMAGE_BLOCK& b) { b.right = 3; }},
      {"bottom outside", [](IMAGE_BLOCK& b) { b.bottom = 2; }},
      {"inverted", [](IMAGE_BLOCK& b) { b.left = 2, b.right = 1; }},
      {"no pixels", [](IMAGE_BLOCK& b) { b.data = nullptr; }},
      {"format 6", [](IMAGE_BLOCK& b) { b.colorFormat = 6; }},
      {"source format 9", [](IMAGE_BLOCK& b) { b.srcFormat = 9; }},
  };
  for (const Case& c : cases) {
    IMAGE_BLOCK b = Block(pixels, COLOR_FORMAT_BGRA32, COLOR_FORMAT_BGRA32);
    c.edit(b);
    EXPECT_EQ(IBMaskSize(&b), 0u) << c.what;
    EXPECT_EQ(IBMask(out.data(), &b), -1) << c.what;
  }
  // The same buffer served every refused case, so it must be untouched after all of them.
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0xEE));
}

}  // namespace
