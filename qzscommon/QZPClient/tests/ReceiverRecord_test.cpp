/*
 * Tests ReceiverRecord over the 128-byte discovery reply. FromBytes fills the record's byte array
 * and HasMagic checks its first four bytes. ConvertDeviceInfo then converts the address and ports
 * in place, and for versions 294 to 297 clears the flag bytes. The records come either from the
 * simulator's builder or are written by hand from the byte layout, so both readings of the offsets
 * are checked.
 */
#include "ReceiverRecord.h"

#include <gtest/gtest.h>

#include <cstring>

#include "SimReceiverRecord.h"

namespace {

using beamora::sim::SimReceiverRecord;

// Feeds the simulator's bytes through the same FromBytes entry the hand-written tests use.
ReceiverRecord Parse(const beamora::sim::Bytes& bytes) {
  return ReceiverRecord::FromBytes(bytes.data(), bytes.size());
}

TEST(ReceiverRecordTest, ReadsFieldsAndConvertsPortsInPlace) {
  SimReceiverRecord sim;
  sim.address = 0x0A4D0002;
  sim.command_port = 0x1234;
  sim.image_port = 515;
  sim.media_port = 8080;
  sim.fourth_port = 0xABCD;
  sim.vendor = "KORVA";
  sim.model = "SingleUserNoDLNA";
  sim.protocol_version = 298;
  sim.built_in_code = 1;
  ReceiverRecord r = Parse(sim.ToBytes());
  ASSERT_TRUE(r.HasMagic());
  // ConvertDeviceInfo runs only after the magic check, and the port accessors below read the
  // converted values.
  ConvertDeviceInfo(r);
  EXPECT_EQ(r.Address(), 0x0A4D0002u);
  EXPECT_EQ(r.CommandPort(), 0x1234);
  EXPECT_EQ(r.ImagePort(), 515);
  EXPECT_EQ(r.MediaPort(), 8080);
  EXPECT_EQ(r.FourthPort(), 0xABCD);
  EXPECT_EQ(r.ProtocolVersion(), 298);  // stays big-endian inside the record
  // Version 298 is 0x012A, stored as 0x01 then 0x2A at offsets 88 and 89.
  EXPECT_EQ(r.bytes[88], 0x01);
  EXPECT_EQ(r.bytes[89], 0x2A);
  EXPECT_EQ(r.VendorText(), "KORVA");
  EXPECT_EQ(r.ModelText(), "SingleUserNoDLNA");
  EXPECT_TRUE(r.UsesBuiltInCode());
}

// A 128-byte record written by hand from its layout, not by the simulator's builder: a misread
// offset shared by both would pass the test above.
TEST(ReceiverRecordTest, FixedBytesFromTheLayout) {
  // All bytes not set below stay zero, so the model text ends at its own terminator after
  // "SingleUser".
  std::vector<uint8_t> wire(128, 0);
  const uint8_t head[] = {'K',  'V',  'P', 'P',  // 0-3 magic
                          192,  168,  7,   21,   // 4-7 address, network order
                          0x0C, 0xC4,            // 8-9 command port 3268
                          0x02, 0x03,            // 10-11 image port 515
                          0x1F, 0x90,            // 12-13 media port 8080
                          0xAB, 0xCD};           // 14-15 fourth port
  std::memcpy(wire.data(), head, sizeof head);
  // Each carried byte holds its own offset, so a copy shifted by any amount shows up in the checks
  // at the end.
  for (int i = 16; i < 56; ++i) wire[i] = static_cast<uint8_t>(i);  // carried
  std::memcpy(wire.data() + 56, "KORVA", 5);                        // 56-77 vendor
  wire[78] = 0x81;                                                  // flags
  for (int i = 79; i < 88; ++i) wire[i] = 0x11;                     // extended flags
  wire[88] = 0x01;                                                  // 88-89 version 291
  wire[89] = 0x23;
  for (int i = 90; i < 97; ++i) wire[i] = 0x77;  // carried
  wire[97] = 1;                                  // built-in code
  std::memcpy(wire.data() + 98, "SingleUser", 10);

  ReceiverRecord r = ReceiverRecord::FromBytes(wire.data(), wire.size());
  ASSERT_TRUE(r.HasMagic());
  ConvertDeviceInfo(r);
  // The network-order bytes 192, 168, 7, 21 read as 0xC0A80715 after conversion.
  EXPECT_EQ(r.Address(), 0xC0A80715u);
  EXPECT_EQ(r.CommandPort(), 3268);
  EXPECT_EQ(r.ImagePort(), 515);
  EXPECT_EQ(r.MediaPort(), 8080);
  EXPECT_EQ(r.FourthPort(), 0xABCD);
  EXPECT_EQ(r.ProtocolVersion(), 291);
  EXPECT_EQ(r.VendorText(), "KORVA");
  EXPECT_EQ(r.ModelText(), "SingleUser");
  EXPECT_TRUE(r.UsesBuiltInCode());
  // Version 291 is outside 294-297: the flags stay as received, and so do the carried bytes.
  EXPECT_EQ(r.bytes[78], 0x81);
  EXPECT_EQ(r.bytes[87], 0x11);
  EXPECT_EQ(r.bytes[16], 16);
  EXPECT_EQ(r.bytes[55], 55);
  EXPECT_EQ(r.bytes[96], 0x77);
}

// Versions 294 to 297 clear the top bit of the flag byte (0xFF becomes 0x7F) and zero the nine
// extended flag bytes, offsets 79 to 87. Versions 293, 298 and 0 keep both as received, and byte
// 90 is zero in every case.
TEST(ReceiverRecordTest, FlagBytesClearedOnlyForVersions294To297) {
  struct Case {
    uint16_t version;
    bool cleared;
  };
  for (Case c : {Case{293, false}, Case{294, true}, Case{295, true}, Case{297, true},
                 Case{298, false}, Case{0, false}}) {
    SimReceiverRecord sim;
    sim.protocol_version = c.version;
    sim.flags = 0xFF;
    sim.ext_flags = beamora::sim::Bytes(9, 0x5A);
    ReceiverRecord r = Parse(sim.ToBytes());
    ConvertDeviceInfo(r);
    SCOPED_TRACE(c.version);
    EXPECT_EQ(r.Flags(), c.cleared ? 0x7F : 0xFF);
    for (size_t i = 79; i <= 87; ++i) EXPECT_EQ(r.bytes[i], c.cleared ? 0 : 0x5A) << i;
    EXPECT_EQ(r.bytes[90], 0);  // the bytes behind the flags are untouched
  }
}

// With every byte set to 'x' there is no terminator at all. The vendor text still stops at its
// 22-byte field and the model text at its 30-byte field.
TEST(ReceiverRecordTest, TextsStayWithinTheirFieldsWithoutTerminator) {
  ReceiverRecord r;
  std::memset(r.bytes.data(), 'x', r.bytes.size());
  EXPECT_FALSE(r.HasMagic());
  EXPECT_EQ(r.VendorText(), std::string(22, 'x'));
  EXPECT_EQ(r.ModelText(), std::string(30, 'x'));
}

// Five input bytes are enough for the magic check. Byte 4 is copied and the rest of the 128 bytes
// stay zero.
TEST(ReceiverRecordTest, ShortInputLeavesTheRestZero) {
  const uint8_t some[5] = {'K', 'V', 'P', 'P', 9};
  ReceiverRecord r = ReceiverRecord::FromBytes(some, sizeof some);
  EXPECT_TRUE(r.HasMagic());
  EXPECT_EQ(r.bytes[4], 9);
  EXPECT_EQ(r.bytes[127], 0);
}

}  // namespace
