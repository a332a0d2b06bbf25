#pragma once
// The 12-byte acknowledgement frame the receiver sends on the image channel ("qzpib", two NULs,
// code 0x10, 32-bit serial of the last block taken in), and the handshake, which is the same
// frame for serial 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "IbParseResult.h"

class IbAck {
 public:
  static constexpr size_t kSize = 12;
  static constexpr size_t kPrefixSize = 7;
  static constexpr std::array<uint8_t, kPrefixSize> kPrefix = {'q', 'z', 'p', 'i', 'b', 0, 0};
  static constexpr uint8_t kCode = 0x10;

  static std::array<uint8_t, kSize> Encode(uint32_t serial);
  // The handshake a receiver that needs it sends first: the acknowledgement of block 0.
  static std::array<uint8_t, kSize> HandshakeBytes() { return Encode(0); }

  // Reads one acknowledgement from the front of `in`: prefix, code 0x10, serial.
  static IbParseResult Parse(std::span<const uint8_t> in, uint32_t* serial);
};
