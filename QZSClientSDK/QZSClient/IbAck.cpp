/*
 * Writes and reads the 12-byte acknowledgement frame. Encode places the prefix, the code byte and
 * the big-endian serial. Parse also judges partial input, so a wrong prefix or code is rejected
 * before the frame is complete.
 */
#include "IbAck.h"

#include <algorithm>
#include <cstring>

#include "WireBytes.h"

std::array<uint8_t, IbAck::kSize> IbAck::Encode(uint32_t serial) {
  std::array<uint8_t, kSize> f{};
  std::copy(kPrefix.begin(), kPrefix.end(), f.begin());
  f[kPrefixSize] = kCode;
  wire_bytes::PutU32Be(f.data() + kPrefixSize + 1, serial);
  return f;
}

IbParseResult IbAck::Parse(std::span<const uint8_t> in, uint32_t* serial) {
  const size_t have = std::min(in.size(), kPrefixSize);
  // Compares only the bytes already present: with 3 bytes in, they are checked against just the
  // first 3 bytes of the prefix.
  if (have != 0 && std::memcmp(in.data(), kPrefix.data(), have) != 0)
    return IbParseResult::Malformed("frame prefix is not \"qzpib\"");
  if (in.size() > kPrefixSize && in[kPrefixSize] != kCode)
    return IbParseResult::Malformed("frame code is not 0x10");
  if (in.size() < kSize) return IbParseResult::NeedMore(kSize);
  *serial = wire_bytes::GetU32Be(in.data() + kPrefixSize + 1);
  return IbParseResult::Ok(kSize);
}
