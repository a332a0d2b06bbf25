// The simulator's image decoder refuses rectangles outside its frame before it allocates.

#include "ImageDecoder.h"

#include <gtest/gtest.h>

#include <string>

namespace beamora::sim {
namespace {

TEST(ImageDecoderTest, RectangleOutsideTheFrameIsRefusedBeforeAnyAllocation) {
  struct Case {
    const char* name;
    uint16_t left, top, right, bottom;
    bool inside;
  };
  const Case cases[] = {
      // 65535 x 16384 pixels of 32 bits announce 4 GiB of raw pixels.
      {"4 GiB announced", 0, 0, 65534, 16383, false},
      {"one past the right edge", 0, 0, 640, 0, false},
      {"one past the bottom edge", 0, 0, 0, 480, false},
      {"last pixel", 639, 479, 639, 479, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageRecordFields record;
    record.format = 2;
    record.bits_per_pixel = 32;
    record.left = c.left;
    record.top = c.top;
    record.right = c.right;
    record.bottom = c.bottom;
    record.raw_size = uint32_t(uint64_t(record.Width()) * record.Height() * 4);
    ImageDecoder decoder;
    std::vector<uint8_t> pixels;
    std::string error;
    EXPECT_EQ(decoder.Decode(record, 640, 480, &pixels, &error), ImageDecoder::Result::kError);
    // Inside the frame the (empty) payload is what fails; outside, the rectangle does.
    EXPECT_EQ(error.find("lies outside the 640x480 frame") != std::string::npos, !c.inside)
        << error;
    EXPECT_TRUE(pixels.empty());
  }
}

}  // namespace
}  // namespace beamora::sim
