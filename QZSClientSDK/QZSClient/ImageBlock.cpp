/*
 * Writes and reads the block that follows each image header: a 12-byte head (payload length, mark,
 * version), the payload, then a 42-byte trailer of serial, position, fragment number and total,
 * reserved zeros and the tail. Write copies the payload into place and hands off to WriteAround,
 * which fills only the fields around it, so a payload an encoder already put at kPayloadOffset is
 * not copied. Parse checks the fields front to back and says how many bytes it needs before they
 * arrive.
 */
#include "ImageBlock.h"

#include <algorithm>
#include <cstring>

#include "WireBytes.h"

using wire_bytes::GetU16Be;
using wire_bytes::GetU32Be;
using wire_bytes::PutU16Be;
using wire_bytes::PutU32Be;

namespace {

// Offsets after the payload (relative to 12 + n).
constexpr size_t kSerialAt = 0;
constexpr size_t kPositionAt = 4;
constexpr size_t kFragmentAt = 5;
constexpr size_t kTotalAt = 7;
constexpr size_t kZerosAt = 9;
constexpr size_t kZeros = 27;
constexpr size_t kTailAt = 36;
// The trailer: 27 zero bytes from offset 9 end at 36, where the 6-byte tail starts, and 36 + 6
// gives these 42.
constexpr size_t kAfterPayload = 42;
constexpr size_t kBeforePayload = 12;
static_assert(kBeforePayload + kAfterPayload == ImageBlock::kOverhead);

}  // namespace

size_t ImageBlock::Write(std::span<uint8_t> out) const {
  const size_t n = payload.size();
  // The length field is 32 bits; a too-small out returns 0 before anything is copied.
  if (out.size() < kOverhead + n || n > UINT32_MAX) return 0;
  if (n != 0) std::memcpy(out.data() + kBeforePayload, payload.data(), n);
  return WriteAround(out, n);
}

size_t ImageBlock::WriteAround(std::span<uint8_t> out, size_t n) const {
  static_assert(kPayloadOffset == kBeforePayload);
  if (out.size() < kOverhead + n || n > UINT32_MAX) return 0;
  uint8_t* p = out.data();
  PutU32Be(p, uint32_t(n));
  std::memcpy(p + 4, kMark.data(), kMark.size());
  PutU32Be(p + 8, kVersion);
  uint8_t* t = p + kBeforePayload + n;
  PutU32Be(t + kSerialAt, serial);
  t[kPositionAt] = position;
  PutU16Be(t + kFragmentAt, fragment_number);
  PutU16Be(t + kTotalAt, fragment_total);
  // Parse rejects any nonzero byte here.
  std::memset(t + kZerosAt, 0, kZeros);
  std::memcpy(t + kTailAt, kTail.data(), kTail.size());
  return kOverhead + n;
}

IbParseResult ImageBlock::Parse(std::span<const uint8_t> in, ImageBlock* out) {
  if (in.size() < kBeforePayload) {
    // Judge the mark as soon as its bytes are here.
    if (in.size() > 4) {
      const size_t have = std::min(in.size() - 4, kMark.size());
      if (std::memcmp(in.data() + 4, kMark.data(), have) != 0)
        return IbParseResult::Malformed("block mark is not \"VSMK\"");
    }
    return IbParseResult::NeedMore(kBeforePayload);
  }
  const uint8_t* p = in.data();
  const uint32_t n = GetU32Be(p);
  if (std::memcmp(p + 4, kMark.data(), kMark.size()) != 0)
    return IbParseResult::Malformed("block mark is not \"VSMK\"");
  if (GetU32Be(p + 8) != kVersion) return IbParseResult::Malformed("block version is not 20070810");
  // Checked before NeedMore, so a broken length never makes the caller wait for gigabytes.
  if (n > kMaxPayload) return IbParseResult::Malformed("payload length over the cap");
  // For n = 1000 this is 1054.
  const size_t total = kOverhead + size_t(n);
  if (in.size() < total) return IbParseResult::NeedMore(total);

  const uint8_t* t = p + kBeforePayload + n;
  if (std::memcmp(t + kTailAt, kTail.data(), kTail.size()) != 0)
    return IbParseResult::Malformed("block tail is not \"IBTAIL\"");
  for (size_t i = 0; i < kZeros; ++i) {
    if (t[kZerosAt + i] != 0) return IbParseResult::Malformed("reserved block bytes not zero");
  }
  ImageBlock b;
  b.payload = in.subspan(kBeforePayload, n);
  b.serial = GetU32Be(t + kSerialAt);
  b.position = t[kPositionAt];
  b.fragment_number = GetU16Be(t + kFragmentAt);
  b.fragment_total = GetU16Be(t + kTotalAt);
  // Fragments count from 1: with total 3, only the numbers 1 to 3 pass.
  if (b.fragment_total == 0 || b.fragment_number == 0 || b.fragment_number > b.fragment_total)
    return IbParseResult::Malformed("fragment number outside 1..total");
  *out = b;
  return IbParseResult::Ok(total);
}
