/*
 * Checks CommandLayout's static functions. PayloadSize turns a code and the payload bytes seen so
 * far into the payload's length, nullopt while a length field has not yet arrived, or the
 * kTooLarge or kUnknown marker. Check lists a whole payload's departures from its layout as named
 * strings, and is empty when the payload conforms.
 */
#include "CommandLayout.h"

#include <gtest/gtest.h>

namespace beamora::sim {
namespace {

TEST(CommandLayoutTest, PayloadSizes) {
  struct Row {
    uint8_t code;
    std::string head;  // hex of the payload bytes that have arrived
    std::optional<size_t> size;
  };
  // Worked rows for 0xC0: bytes 4-7, read big-endian, add to a 32-byte head, so 00 00 00 03 gives
  // 35, and 00 10 00 01, which is 1048577, is too large.
  const std::vector<Row> rows = {
      {0x80, "", 0},
      {0x84, "", 60},
      {0x92, "", 128},
      {0xA0, "", 260},
      {0xAE, "", 292},
      {0xA2, "00", std::nullopt},   // needs the url length first
      {0xA2, "000500", 3 + 5 + 4},  // little-endian length
      {0xA4, "000001", 3 + 256},
      {0xAA, "0000000000000000000200", 13},
      {0xC0, "00000001", std::nullopt},
      {0xC0, "0000000100000003" + std::string(48, '0'), 35},
      {0xC0, "0000000100100001" + std::string(48, '0'), CommandLayout::kTooLarge},
      {0xC1, "00000002" + std::string(24, '0'), 18},
      {0x71, "", 15},
      {0xF3, "", 7},
      {0x42, "", CommandLayout::kUnknown},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(int(r.code));
    Bytes head;
    ASSERT_TRUE(BytesFromHex(r.head, &head));
    EXPECT_EQ(CommandLayout::PayloadSize(r.code, head.data(), head.size()), r.size);
  }
}

TEST(CommandLayoutTest, DeparturesAreNamed) {
  Bytes login(60, 0);
  EXPECT_TRUE(CommandLayout::Check(0x84, login).empty());
  login[10] = 'x';  // after the user name's terminator
  ASSERT_EQ(CommandLayout::Check(0x84, login).size(), 1u);
  EXPECT_EQ(CommandLayout::Check(0x84, login)[0],
            "0x84 Login: bytes after the user name's terminator");
  // Two wrong bytes, expected as two departures.
  Bytes prebuf(18, 0);
  prebuf[2] = 2;
  prebuf[17] = 1;
  EXPECT_EQ(CommandLayout::Check(0x8E, prebuf).size(), 2u);
  Bytes loginEx(128, 0);
  EXPECT_EQ(CommandLayout::Check(0x92, loginEx).size(), 1u);  // 64-65 must read 01 00
  loginEx[64] = 1;
  EXPECT_TRUE(CommandLayout::Check(0x92, loginEx).empty());
}

}  // namespace
}  // namespace beamora::sim
