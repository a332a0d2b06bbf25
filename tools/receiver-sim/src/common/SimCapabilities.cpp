/*
 * Builds the simulated receiver's capability answer from plain fields and parses "key = value"
 * settings into those fields. ToBytes writes a fixed 42-byte head, then the coding list, the
 * single and entry counts, the 20-byte index-filled records and a 256-byte tail. With the defaults
 * (three codings, no entries) that makes 42 + 3 + 2 + 0 + 256 = 303 bytes. Head bytes not written
 * here (19 to 36, 39 and 40) stay zero.
 */
#include "SimCapabilities.h"

#include <algorithm>

namespace beamora::sim {

Bytes SimCapabilities::ToBytes() const {
  Bytes b(42, 0);
  auto u16 = [&](size_t at, uint16_t v) { PutBe16(b.data() + at, v); };
  u16(0, width);
  u16(2, height);
  b[4] = bpp;
  // Up to three characters at bytes 5 to 7; a shorter string leaves the rest zero.
  std::copy_n(pixel_format.begin(), std::min<size_t>(3, pixel_format.size()), b.begin() + 5);
  u16(8, image_width);
  u16(10, image_height);
  b[12] = image_abpp;
  b[13] = flags1;
  b[14] = abpp;
  b[15] = mode;
  b[16] = flags2;
  b[17] = fps;
  b[18] = flags3;
  b[37] = max_volume;
  b[38] = current_volume;
  // The count byte cannot exceed 255, so at most 255 codings are written and any beyond are
  // dropped.
  const size_t n = std::min<size_t>(codings.size(), 255);
  b[41] = static_cast<uint8_t>(n);
  // Sized once and filled by index: the parts follow the head in this order.
  b.resize(42 + n + 2 + 20 * size_t{entries} + 256, 0);
  size_t at = 42;
  for (size_t i = 0; i < n; ++i) b[at++] = codings[i];
  b[at++] = single;
  b[at++] = entries;
  for (uint8_t i = 0; i < entries; ++i) {
    for (int k = 0; k < 20; ++k) b[at++] = i;
  }
  // A tail shorter than 256 bytes leaves the remainder zero from the resize.
  std::copy_n(tail.begin(), std::min<size_t>(tail.size(), 256), b.begin() + at);
  return b;
}

bool SimCapabilities::Set(std::string_view key, std::string_view value) {
  uint64_t n = 0;
  // Both helpers accept decimal or 0x-prefixed hex within the field's range and leave the field
  // untouched when parsing fails.
  auto u16 = [&](uint16_t* out) {
    if (!ParseNumber(value, 0, 65535, &n)) return false;
    *out = static_cast<uint16_t>(n);
    return true;
  };
  auto u8 = [&](uint8_t* out) {
    if (!ParseNumber(value, 0, 255, &n)) return false;
    *out = static_cast<uint8_t>(n);
    return true;
  };
  if (key == "width") return u16(&width);
  if (key == "height") return u16(&height);
  if (key == "bpp") return u8(&bpp);
  if (key == "flags1") return u8(&flags1);
  if (key == "flags2") return u8(&flags2);
  if (key == "flags3") return u8(&flags3);
  if (key == "fps") return u8(&fps);
  if (key == "mode") return u8(&mode);
  if (key == "max_volume") return u8(&max_volume);
  if (key == "current_volume") return u8(&current_volume);
  if (key == "entries") return u8(&entries) && entries < 128;
  if (key == "pixel_format") {
    pixel_format = std::string(value.substr(0, 3));
    return true;
  }
  if (key == "codings") return BytesFromHex(value, &codings);
  if (key == "tail") return BytesFromHex(value, &tail) && tail.size() <= 256;
  return false;
}

}  // namespace beamora::sim
