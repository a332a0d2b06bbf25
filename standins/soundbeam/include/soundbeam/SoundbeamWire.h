#pragma once
// Soundbeam's wire format, shared by the library and the receiver simulator's PCM sink. All
// header integers are big-endian; PCM samples are little-endian signed 16-bit, interleaved.
//
//   stream header, once per connection (16 bytes):
//     "SNDB" | version u16 (1) | channels u16 | sample rate u32 | bits per sample u16 | 0 u16
//   packet, repeated (12-byte head, then the PCM):
//     sequence u32 (0 for the first packet of a projection) |
//     ms since the video start time at the packet's first sample u32 | PCM length u32

#include <cstddef>
#include <cstdint>

namespace soundbeam {

inline constexpr char kMagic[4] = {'S', 'N', 'D', 'B'};
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kStreamHeaderSize = 16;
inline constexpr size_t kPacketHeadSize = 12;
// A packet larger than this is a protocol error (about 1.5 s of 48 kHz 8-channel sound).
inline constexpr uint32_t kMaxPacketBytes = 1 << 20;

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace soundbeam
