#include "DeviceCapRecord.h"

#include <gtest/gtest.h>

#include <cstring>

#include "SimCapabilities.h"

namespace {

// Reads from bytes as the channel would: exactly n bytes, or 0 when the stream has ended.
DeviceCapRecord::RecvFn From(const std::vector<uint8_t>& bytes, size_t* at) {
  return [&bytes, at](uint8_t* out, int n) {
    if (*at + static_cast<size_t>(n) > bytes.size()) return 0;
    std::memcpy(out, bytes.data() + *at, static_cast<size_t>(n));
    *at += static_cast<size_t>(n);
    return n;
  };
}

TEST(DeviceCapRecordTest, ReadsEveryPartInOrder) {
  beamora::sim::SimCapabilities caps;
  caps.width = 0x0500;
  caps.codings = {2, 7};
  caps.entries = 3;
  caps.single = 9;
  const std::vector<uint8_t> wire = caps.ToBytes();
  size_t at = 0;
  DeviceCapRecord rec;
  EXPECT_EQ(DeviceCapRecord::Read(From(wire, &at), &rec), static_cast<int>(wire.size()));
  EXPECT_EQ(at, wire.size());
  EXPECT_EQ(rec.Width(), 0x0500);
  EXPECT_EQ(rec.codings, (std::vector<uint8_t>{2, 7}));
  EXPECT_EQ(rec.single, 9);
  ASSERT_EQ(rec.entries.size(), 3u);
  EXPECT_EQ(rec.entries[2][0], 2);
}

TEST(DeviceCapRecordTest, ZeroCountsStillReadThePairAndTheBlock) {
  beamora::sim::SimCapabilities caps;
  caps.codings = {};
  const std::vector<uint8_t> wire = caps.ToBytes();
  ASSERT_EQ(wire.size(), 42u + 2 + 256);
  size_t at = 0;
  DeviceCapRecord rec;
  EXPECT_EQ(DeviceCapRecord::Read(From(wire, &at), &rec), 300);
}

TEST(DeviceCapRecordTest, CutOrBrokenAnswersFail) {
  beamora::sim::SimCapabilities caps;
  std::vector<uint8_t> wire = caps.ToBytes();
  for (size_t cut : {size_t{0}, size_t{41}, size_t{45}, wire.size() - 1}) {
    std::vector<uint8_t> part(wire.begin(), wire.begin() + cut);
    size_t at = 0;
    DeviceCapRecord rec;
    EXPECT_LE(DeviceCapRecord::Read(From(part, &at), &rec), 0) << cut;
  }
  wire[42 + 3 + 1] = 128;  // record count byte: a broken answer, not a size
  size_t at = 0;
  DeviceCapRecord rec;
  EXPECT_EQ(DeviceCapRecord::Read(From(wire, &at), &rec), -1);
}

// Bytes written by hand from the answer's layout, not by the simulator's builder: a misread
// offset shared by both would pass the tests above.
TEST(DeviceCapRecordTest, FixedBytesFromTheLayout) {
  std::vector<uint8_t> wire = {
      0x07, 0x80,       // 0-1 width 1920, big-endian
      0x04, 0x38,       // 2-3 height 1080
      0x20,             // 4 bits per pixel
      '5',  '6',  '5',  // 5-7 pixel format text
      0x05, 0x00,       // 8-9 image width 1280
      0x02, 0xD0,       // 10-11 image height 720
      0x18,             // 12 image abpp
      0xA1,             // 13 feature flags 1
      0x10,             // 14 actual bits per pixel
      0x02,             // 15 mode
      0xB2,             // 16 feature flags 2
      0x1E,             // 17 frame rate 30
      0xC3,             // 18 feature flags 3
  };
  for (uint8_t b = 19; b <= 36; ++b) wire.push_back(b);  // carried
  wire.insert(wire.end(), {0x64, 0x32, 0xEE, 0xFF});     // 37 max vol, 38 cur vol, 39-40 carried
  wire.push_back(3);                                     // 41: three codings
  wire.insert(wire.end(), {7, 4, 2});
  wire.insert(wire.end(), {0x5A, 2});  // the single byte, two 20-byte records
  for (int r = 0; r < 2; ++r) {
    for (int i = 0; i < 20; ++i) wire.push_back(static_cast<uint8_t>(0x40 + r * 20 + i));
  }
  for (int i = 0; i < 256; ++i) wire.push_back(static_cast<uint8_t>(255 - i));
  wire.push_back(0x99);  // the next frame's first byte: not the record's

  size_t at = 0;
  DeviceCapRecord rec;
  ASSERT_EQ(DeviceCapRecord::Read(From(wire, &at), &rec), static_cast<int>(wire.size() - 1));
  EXPECT_EQ(at, wire.size() - 1);
  EXPECT_EQ(rec.Width(), 1920);
  EXPECT_EQ(rec.Height(), 1080);
  EXPECT_EQ(rec.Bpp(), 0x20);
  EXPECT_EQ(rec.PixelFormat(), "565");
  EXPECT_EQ(rec.ImageWidth(), 1280);
  EXPECT_EQ(rec.ImageHeight(), 720);
  EXPECT_EQ(rec.ImageAbpp(), 0x18);
  EXPECT_EQ(rec.FeatureFlags1(), 0xA1);
  EXPECT_EQ(rec.Abpp(), 0x10);
  EXPECT_EQ(rec.Mode(), 0x02);
  EXPECT_EQ(rec.FeatureFlags2(), 0xB2);
  EXPECT_EQ(rec.Fps(), 0x1E);
  EXPECT_EQ(rec.FeatureFlags3(), 0xC3);
  EXPECT_EQ(rec.head[19], 19);
  EXPECT_EQ(rec.head[36], 36);
  EXPECT_EQ(rec.MaxVolume(), 0x64);
  EXPECT_EQ(rec.CurrentVolume(), 0x32);
  EXPECT_EQ(rec.head[39], 0xEE);
  EXPECT_EQ(rec.head[40], 0xFF);
  EXPECT_EQ(rec.codings, (std::vector<uint8_t>{7, 4, 2}));
  EXPECT_EQ(rec.single, 0x5A);
  ASSERT_EQ(rec.entries.size(), 2u);
  EXPECT_EQ(rec.entries[0][0], 0x40);
  EXPECT_EQ(rec.entries[1][19], 0x40 + 39);
  EXPECT_EQ(rec.block[0], 255);
  EXPECT_EQ(rec.block[255], 0);
}

}  // namespace
