/*
 * Feeds a simulated capability answer to DeviceCapRecord::Read through a RecvFn. It checks that
 * Read returns the number of bytes consumed, fills every part, and fails on cut or malformed
 * input.
 */
#include "DeviceCapRecord.h"

#include <gtest/gtest.h>

#include <cstring>

#include "SimCapabilities.h"

namespace {

// Reads from bytes as the channel would: exactly n bytes, or 0 when the stream has ended.
DeviceCapRecord::RecvFn From(const std::vector<uint8_t>& bytes, size_t* at) {
  // The lambda keeps a reference to bytes, so the vector must outlive it. A read past the end
  // returns 0 and leaves at unchanged.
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
  // With no codings the answer is still 42 + 2 + 256 = 300 bytes, and Read must return 300.
  ASSERT_EQ(wire.size(), 42u + 2 + 256);
  size_t at = 0;
  DeviceCapRecord rec;
  EXPECT_EQ(DeviceCapRecord::Read(From(wire, &at), &rec), 300);
}

TEST(DeviceCapRecordTest, CutOrBrokenAnswersFail) {
  beamora::sim::SimCapabilities caps;
  std::vector<uint8_t> wire = caps.ToBytes();
  // Cuts at 0, 41, 45 and one byte before the end must each give 0 or a negative result.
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

}  // namespace
