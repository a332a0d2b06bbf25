// The capability tests at their exact bounds.

#include "ReceiverCaps.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Test = std::function<bool(const ReceiverCaps&)>;

// A capability test that looks only at the protocol version, paired with the first version at
// which it must hold.
struct VersionBound {
  const char* name;
  Test test;
  uint16_t from;  // true from this version on (flags all zero)
};

// Each bound is checked with the flag bytes set against the expectation. All three flag bytes are
// 0xFF below the bound and the test must still fail. All are zero at or above it and the test must
// still pass, so none of these tests may read a flag byte. Versions 0 and 0xFFFF cover both ends
// of the uint16_t range.
TEST(ReceiverCapsTest, VersionTestsFlipAtTheirBound) {
  const std::vector<VersionBound> rows = {
      {"SupportsStartPlayAck", &ReceiverCaps::SupportsStartPlayAck, 273},
      {"SupportsPlayAudio", &ReceiverCaps::SupportsPlayAudio, 274},
      {"IsProtocolAtLeast275", &ReceiverCaps::IsProtocolAtLeast275, 275},
      {"IsProtocolAtLeast281", &ReceiverCaps::IsProtocolAtLeast281, 281},
      {"IsProtocolAtLeast282", &ReceiverCaps::IsProtocolAtLeast282, 282},
      {"SupportsPreBuffer", &ReceiverCaps::SupportsPreBuffer, 283},
      {"SupportsSenderId", &ReceiverCaps::SupportsSenderId, 284},
      {"IsProtocolAtLeast285", &ReceiverCaps::IsProtocolAtLeast285, 285},
      {"SupportsActivityPreBuffer", &ReceiverCaps::SupportsActivityPreBuffer, 286},
      {"SupportsForwardMessage", &ReceiverCaps::SupportsForwardMessage, 287},
      {"SupportsDeviceFrameRate", &ReceiverCaps::SupportsDeviceFrameRate, 288},
      {"SupportsSignalQuality", &ReceiverCaps::SupportsSignalQuality, 289},
      {"SupportsActivityReset", &ReceiverCaps::SupportsActivityReset, 290},
      {"SupportsLoginEx", &ReceiverCaps::SupportsLoginEx, 291},
      {"SupportsResyncPause", &ReceiverCaps::SupportsResyncPause, 292},
      {"IsProtocolAtLeast293", &ReceiverCaps::IsProtocolAtLeast293, 293},
      {"IsProtocolAtLeast294", &ReceiverCaps::IsProtocolAtLeast294, 294},
      {"SupportsPointInput30", &ReceiverCaps::SupportsPointInput30, 295},
      {"SupportsSenderCount", &ReceiverCaps::SupportsSenderCount, 296},
      {"SupportsRemoteInput", &ReceiverCaps::SupportsRemoteInput, 298},
      {"SupportsAllPositions", &ReceiverCaps::SupportsAllPositions, 299},
  };
  for (const VersionBound& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(r.test(ReceiverCaps(0, 0xFF, 0xFF, 0xFF)));
    // The smallest bound is 273, so r.from - 1 stays positive and is the last version that must
    // fail, for example 272 for SupportsStartPlayAck.
    EXPECT_FALSE(r.test(ReceiverCaps(r.from - 1, 0xFF, 0xFF, 0xFF)));
    EXPECT_TRUE(r.test(ReceiverCaps(r.from, 0, 0, 0)));
    EXPECT_TRUE(r.test(ReceiverCaps(0xFFFF, 0, 0, 0)));
  }
}

// A capability test that needs one bit of one flag byte: flags picks the byte passed to
// ReceiverCaps (1 to 3) and bit is its index from 0 to 7.
struct FlagBit {
  const char* name;
  Test test;
  int flags;  // 1, 2 or 3
  int bit;
};

// Every row needs its own bit and a version of at least 279. The bit alone at 278 fails. Every
// other bit of the same byte at 279 fails. A full 0xFF in the other byte at 300 fails too.
TEST(ReceiverCapsTest, FlagTestsNeedTheirBitAndVersion279) {
  const std::vector<FlagBit> rows = {
      {"HasCapFlag1Bit3", &ReceiverCaps::HasCapFlag1Bit3, 1, 3},
      {"HasCapFlag1Bit4", &ReceiverCaps::HasCapFlag1Bit4, 1, 4},
      {"HasCapFlag1Bit5", &ReceiverCaps::HasCapFlag1Bit5, 1, 5},
      {"HasCapFlag1Bit6", &ReceiverCaps::HasCapFlag1Bit6, 1, 6},
      {"HasCapFlag1Bit7", &ReceiverCaps::HasCapFlag1Bit7, 1, 7},
      {"HasCapFlag2Bit2", &ReceiverCaps::HasCapFlag2Bit2, 2, 2},
      {"HasCapFlag2Bit3", &ReceiverCaps::HasCapFlag2Bit3, 2, 3},
      {"HasCapFlag2Bit4", &ReceiverCaps::HasCapFlag2Bit4, 2, 4},
      {"HasCapFlag2Bit5", &ReceiverCaps::HasCapFlag2Bit5, 2, 5},
      {"HasCapFlag2Bit6", &ReceiverCaps::HasCapFlag2Bit6, 2, 6},
      {"HasCapFlag2Bit7", &ReceiverCaps::HasCapFlag2Bit7, 2, 7},
  };
  // Puts value into the chosen flag byte and zeros into the other two: caps(279, 2, 0x08) builds
  // ReceiverCaps(279, 0, 0x08, 0).
  auto caps = [](uint16_t v, int flags, uint8_t value) {
    return ReceiverCaps(v, flags == 1 ? value : 0, flags == 2 ? value : 0, flags == 3 ? value : 0);
  };
  for (const FlagBit& r : rows) {
    SCOPED_TRACE(r.name);
    // For example, bit 3 gives 0x08, so ~bit below is 0xF7: every bit of the byte except the one
    // under test.
    const uint8_t bit = static_cast<uint8_t>(1u << r.bit);
    EXPECT_TRUE(r.test(caps(279, r.flags, bit)));
    EXPECT_FALSE(r.test(caps(278, r.flags, bit)));
    EXPECT_FALSE(r.test(caps(279, r.flags, static_cast<uint8_t>(~bit))));
    // All rows use byte 1 or 2, so this sets every bit of the byte the test must not read.
    EXPECT_FALSE(r.test(caps(300, r.flags == 1 ? 2 : 1, 0xFF)));  // the other byte
  }
}

// Bits 0 to 2 of the first flag byte follow the version alone below 279 and ignore the byte. At
// 276 none hold even with 0xFF, at 277 bits 0 and 1 hold, and at 278 all three hold with the byte
// zero. From 279 on they come from the byte: 0x05 gives bits 0 and 2, 0x02 gives bit 1, and zero
// gives none.
TEST(ReceiverCapsTest, EarlyFlagBitsFollowTheVersionBefore279) {
  struct Row {
    uint16_t v;
    uint8_t f1;
    bool bit0, bit1, bit2;
  };
  for (Row r : {Row{276, 0xFF, false, false, false}, Row{277, 0, true, true, false},
                Row{278, 0, true, true, true}, Row{279, 0, false, false, false},
                Row{279, 0x05, true, false, true}, Row{300, 0x02, false, true, false}}) {
    SCOPED_TRACE(r.v);
    ReceiverCaps c(r.v, r.f1, 0, 0);
    EXPECT_EQ(c.HasCapFlag1Bit0(), r.bit0);
    EXPECT_EQ(c.HasCapFlag1Bit1(), r.bit1);
    EXPECT_EQ(c.HasCapFlag1Bit2(), r.bit2);
  }
}

// With bit 3 (0x08) of the first byte, enlarge holds at 280 whatever the second byte is. From 281
// on, bit 1 (0x02) of the second byte turns it off. At 278 the bit does not count. The
// remote-input flag is bit 0 of the third byte, read only from 298 on, and bit 1 does not count.
TEST(ReceiverCapsTest, EnlargeAndRemoteInputFlag) {
  EXPECT_TRUE(ReceiverCaps(280, 0x08, 0x02, 0).SupportsEnlarge());
  EXPECT_FALSE(ReceiverCaps(281, 0x08, 0x02, 0).SupportsEnlarge());
  EXPECT_TRUE(ReceiverCaps(281, 0x08, 0x00, 0).SupportsEnlarge());
  EXPECT_FALSE(ReceiverCaps(278, 0x08, 0x00, 0).SupportsEnlarge());
  EXPECT_FALSE(ReceiverCaps(297, 0, 0, 1).HasRemoteInputFlag3Bit0());
  EXPECT_TRUE(ReceiverCaps(298, 0, 0, 1).HasRemoteInputFlag3Bit0());
  EXPECT_FALSE(ReceiverCaps(298, 0, 0, 2).HasRemoteInputFlag3Bit0());
}

// Version 289 changes the result for the same input: 600 gives 8 at 289 and 60 at 288, and an
// input of 0 gives 0.
TEST(ReceiverCapsTest, PreBufLevel) {
  EXPECT_EQ(ReceiverCaps(289, 0, 0, 0).GetPreBufLevel(600), 8);
  EXPECT_EQ(ReceiverCaps(288, 0, 0, 0).GetPreBufLevel(600), 60);
  EXPECT_EQ(ReceiverCaps(289, 0, 0, 0).GetPreBufLevel(0), 0);
}

}  // namespace
