#pragma once
// Basic vocabulary of the simulated receiver: byte strings, frames on the wire and the scripted
// actions the receiver takes.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace beamora::sim {

using Bytes = std::vector<uint8_t>;
using Millis = std::chrono::milliseconds;

// Bytes of a text, without a terminating zero ("qzpcmd" + two zero bytes is
// BytesOf(std::string_view("qzpcmd\0\0", 8))).
Bytes BytesOf(std::string_view text);
// Parses hex digits ("0a0B ff", blanks allowed) into bytes; false on any other character or an
// odd count.
bool BytesFromHex(std::string_view hex, Bytes* out);
// Lower-case hex of bytes, no separators.
std::string HexOf(const Bytes& bytes);
// Text with C escapes (\0, \\, \xHH, \r, \n) as bytes, e.g. "qzpcmd\0\0"; false on a bad
// escape.
bool BytesFromEscaped(std::string_view text, Bytes* out);
// Integer fields on the wire: big-endian, except where a caller says Le. Callers check the size.
inline uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// A decimal or 0x-prefixed hex number within [min, max]; false on anything else (no sign, no
// blanks, no overflow).
bool ParseNumber(std::string_view text, uint64_t min, uint64_t max, uint64_t* out);

// One thing the receiver does, after a delay measured from the moment it was triggered.
struct SimAction {
  enum class Kind {
    kFrame,      // prefix + code + payload
    kRaw,        // payload as it stands (stray bytes, a frame with a custom prefix, ...)
    kClose,      // close the connection
    kHalfClose,  // stop sending (shutdown for writing), keep reading
  };
  Kind kind = Kind::kFrame;
  uint8_t code = 0;
  Bytes payload;
  Millis delay{0};

  static SimAction Frame(uint8_t code, Bytes payload = {}, Millis delay = Millis{0}) {
    return {Kind::kFrame, code, std::move(payload), delay};
  }
  static SimAction Raw(Bytes bytes, Millis delay = Millis{0}) {
    return {Kind::kRaw, 0, std::move(bytes), delay};
  }
  static SimAction Close(Millis delay = Millis{0}) { return {Kind::kClose, 0, {}, delay}; }
  static SimAction HalfClose(Millis delay = Millis{0}) { return {Kind::kHalfClose, 0, {}, delay}; }
};

}  // namespace beamora::sim
