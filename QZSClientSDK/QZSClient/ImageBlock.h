#pragma once
// The "VSMK" ... "IBTAIL" block that follows every ImageHeader: payload length, payload, block
// serial, screen position, fragment number and total. Big-endian on the wire.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "IbParseResult.h"

class ImageBlock {
 public:
  static constexpr size_t kOverhead = 54;  // bytes of a block around its payload
  static constexpr std::string_view kMark{"VSMK", 4};
  static constexpr uint32_t kVersion = 0x0132419A;  // 20070810, the format's date stamp
  static constexpr std::string_view kTail{"IBTAIL", 6};
  // Largest payload a reader accepts: a whole 4096 x 2160 picture of 32-bit pixels, which no
  // coding exceeds, rounded up. Larger lengths are a broken stream, not a big picture.
  static constexpr uint32_t kMaxPayload = 36u << 20;

  // Bytes the block takes on the wire.
  size_t WireSize() const { return kOverhead + payload.size(); }

  // Writes the block into `out`; returns the bytes written, or 0 when `out` is too small.
  size_t Write(std::span<uint8_t> out) const;
  // Where the payload starts inside a block.
  static constexpr size_t kPayloadOffset = 12;
  // Writes the fields before and after a payload of n bytes that already lies at
  // out[kPayloadOffset] (an encoder wrote it there, so it is never copied); `payload` is not
  // used. Returns the bytes of the block, or 0 when `out` is too small.
  size_t WriteAround(std::span<uint8_t> out, size_t n) const;

  // Reads and validates one block from the front of `in`. On success `out->payload` points into
  // `in`. Checks the length against kMaxPayload before it waits for or reads the payload.
  static IbParseResult Parse(std::span<const uint8_t> in, ImageBlock* out);

  std::span<const uint8_t> payload;  // borrowed; the caller keeps the bytes alive
  uint32_t serial = 0;
  uint8_t position = 0;  // the screen position byte given to Start
  uint16_t fragment_number = 1;
  uint16_t fragment_total = 1;
};
