#pragma once
// The 128-byte "KVPP" record a receiver announces itself with: the answer to a discovery probe
// and to request 0x90. It is kept as the bytes that arrived; ConvertDeviceInfo turns the four
// ports into host order in place (the protocol version stays big-endian inside the record).
// Texts are read within their fields, so a record without terminators never reads past them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct ReceiverRecord {
  static constexpr size_t kSize = 128;
  static constexpr size_t kAddressOffset = 4;      // IPv4, network order
  static constexpr size_t kCommandPortOffset = 8;  // u16, four ports in a row
  static constexpr size_t kImagePortOffset = 10;
  static constexpr size_t kMediaPortOffset = 12;
  static constexpr size_t kFourthPortOffset = 14;
  static constexpr size_t kVendorOffset = 56;
  static constexpr size_t kVendorSize = 22;
  static constexpr size_t kFlagsOffset = 78;
  static constexpr size_t kExtFlagsOffset = 79;
  static constexpr size_t kExtFlagsSize = 9;
  static constexpr size_t kVersionOffset = 88;      // u16, big-endian
  static constexpr size_t kBuiltInCodeOffset = 97;  // nonzero: log in with the built-in code
  static constexpr size_t kModelOffset = 98;
  static constexpr size_t kModelSize = 30;

  std::array<uint8_t, kSize> bytes{};

  // Copies size bytes (at most kSize; the rest stays zero).
  static ReceiverRecord FromBytes(const uint8_t* data, size_t size);

  // The first four bytes are "KVPP".
  bool HasMagic() const;
  // The receiver's own address (bytes 4-7), in host order (10.0.0.1 is 0x0A000001).
  uint32_t Address() const;
  void SetAddress(uint32_t hostOrder);
  // Ports as they stand in the record: host order once ConvertDeviceInfo has run.
  uint16_t CommandPort() const { return Port(kCommandPortOffset); }
  uint16_t ImagePort() const { return Port(kImagePortOffset); }
  uint16_t MediaPort() const { return Port(kMediaPortOffset); }
  uint16_t FourthPort() const { return Port(kFourthPortOffset); }
  uint16_t Port(size_t offset) const;
  // Bytes 88-89 read big-endian.
  uint16_t ProtocolVersion() const;
  uint8_t Flags() const { return bytes[kFlagsOffset]; }
  bool UsesBuiltInCode() const { return bytes[kBuiltInCodeOffset] != 0; }
  // The 8-bit texts up to their terminator or the end of their field.
  std::string VendorText() const { return Text(kVendorOffset, kVendorSize); }
  std::string ModelText() const { return Text(kModelOffset, kModelSize); }
  std::string Text(size_t offset, size_t size) const;
};

// Converts a record in place as it arrived: the four ports from network to host order, and for
// protocol versions 294 to 297 bit 7 of the flags byte and the nine extended flag bytes cleared.
// Returns the same record.
ReceiverRecord& ConvertDeviceInfo(ReceiverRecord& record);
