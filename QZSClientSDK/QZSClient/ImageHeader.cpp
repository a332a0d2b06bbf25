/*
 * Builds, writes and reads the 34-byte image header. Build maps a Source rectangle from the
 * client's picture into receiver coordinates (JPEG row rounding, bottom-up mirroring, offsets) and
 * derives raw size and check sum from the result. Write lays the fields out big-endian at fixed
 * offsets. Parse reads them back and rejects a header whose coding, depth, rectangle, repeated raw
 * size or check sum disagree.
 */
#include "ImageHeader.h"

#include <algorithm>
#include <cstring>

#include "WireBytes.h"

using wire_bytes::GetU16Be;
using wire_bytes::GetU32Be;
using wire_bytes::PutU16Be;
using wire_bytes::PutU32Be;

namespace {

bool KnownCoding(uint8_t format) {
  return format == uint8_t(ImageCoding::kRaw) || format == uint8_t(ImageCoding::kJpeg) ||
         format == uint8_t(ImageCoding::kH264);
}

// JPEG and H.264 always travel as 32-bit pictures; raw blocks at a depth a receiver can show.
bool DepthFits(uint8_t format, uint8_t bpp) {
  if (format != uint8_t(ImageCoding::kRaw)) return bpp == 32;
  return bpp == 16 || bpp == 24 || bpp == 32;
}

}  // namespace

ImageHeader ImageHeader::Build(const Source& s) {
  int top_row = s.y0;
  int bottom_row = s.y1;
  int height = bottom_row - top_row + 1;
  // JPEG encodes whole 16-row macroblock rows; the header tells the receiver the rows that the
  // encoder really covered, without running past the picture.
  if (s.coding == ImageCoding::kJpeg && height % 16 != 0) {
    // Example: rows 0..99 give height 100, rounded up to 112, so bottom becomes 111; in a picture
    // only 105 rows high it stops at 104, height 105.
    const int height16 = (height + 15) / 16 * 16;
    bottom_row = std::min(s.picture_height - 1, top_row + height16 - 1);
    height = bottom_row - top_row + 1;
  }
  if (s.bottom_up) {
    // Mirroring comes after rounding: in a 1080-row picture rows 0..111 become 968..1079.
    const int mirrored_top = s.picture_height - 1 - bottom_row;
    const int mirrored_bottom = s.picture_height - 1 - top_row;
    top_row = mirrored_top;
    bottom_row = mirrored_bottom;
  }
  // Only rows are rounded; the width stays as given.
  const int width = s.x1 - s.x0 + 1;
  const int64_t left = int64_t(s.x0) + s.offset_x;
  const int64_t top = int64_t(top_row) + s.offset_y;
  const int64_t right = int64_t(s.x1) + s.offset_x;
  const int64_t bottom = int64_t(bottom_row) + s.offset_y;
  // Uses the adjusted height: 100 columns by 112 rows at 32 bits give 44,800 bytes.
  const uint32_t raw = uint32_t(int64_t(width) * height * s.bits_per_pixel / 8);

  ImageHeader h;
  h.bits_per_pixel = s.bits_per_pixel;
  h.format = uint8_t(s.coding);
  h.time_stamp = s.time_stamp;
  // The casts keep the low 16 bits of each coordinate.
  h.left = uint16_t(left);
  h.top = uint16_t(top);
  h.right = uint16_t(right);
  h.bottom = uint16_t(bottom);
  h.raw_size = raw;
  // Summed from the untruncated coordinates, as 32-bit arithmetic wraps.
  h.check_sum = uint32_t(left) + uint32_t(top) + uint32_t(right) + uint32_t(bottom) + raw;
  return h;
}

uint32_t ImageHeader::ComputeCheckSum() const {
  // Sums the fields as they are stored, so Parse checks against exactly the values that arrived.
  return uint32_t(left) + uint32_t(top) + uint32_t(right) + uint32_t(bottom) + raw_size;
}

void ImageHeader::Write(std::span<uint8_t, kSize> out) const {
  uint8_t* p = out.data();
  std::memcpy(p, kMagic.data(), kMagic.size());
  p[7] = bits_per_pixel;
  p[8] = format;
  p[9] = 0;
  PutU32Be(p + 10, time_stamp);
  PutU16Be(p + 14, left);
  PutU16Be(p + 16, top);
  PutU16Be(p + 18, right);
  PutU16Be(p + 20, bottom);
  PutU32Be(p + 22, raw_size);
  PutU32Be(p + 26, check_sum);
  // Raw size goes out twice; Parse rejects the header when the two copies differ.
  PutU32Be(p + 30, raw_size);
}

IbParseResult ImageHeader::Parse(std::span<const uint8_t> in, ImageHeader* out) {
  // The magic is judged on what has arrived so far: a stream that starts wrong fails at once
  // instead of waiting for 34 bytes that cannot help.
  const size_t have = std::min(in.size(), kMagic.size());
  if (have != 0 && std::memcmp(in.data(), kMagic.data(), have) != 0)
    return IbParseResult::Malformed("header magic is not \"KORVAIB\"");
  if (in.size() < kSize) return IbParseResult::NeedMore(kSize);

  const uint8_t* p = in.data();
  ImageHeader h;
  h.bits_per_pixel = p[7];
  h.format = p[8];
  h.time_stamp = GetU32Be(p + 10);
  h.left = GetU16Be(p + 14);
  h.top = GetU16Be(p + 16);
  h.right = GetU16Be(p + 18);
  h.bottom = GetU16Be(p + 20);
  h.raw_size = GetU32Be(p + 22);
  h.check_sum = GetU32Be(p + 26);
  const uint32_t raw_again = GetU32Be(p + 30);

  if (!KnownCoding(h.format)) return IbParseResult::Malformed("unknown image coding");
  if (p[9] != 0) return IbParseResult::Malformed("reserved header byte is not zero");
  if (!DepthFits(h.format, h.bits_per_pixel))
    return IbParseResult::Malformed("bits per pixel do not suit the coding");
  // Rejecting an inverted rectangle here keeps Width and Height at 1 or more in the size check
  // below.
  if (h.right < h.left || h.bottom < h.top)
    return IbParseResult::Malformed("rectangle is empty or inverted");
  if (h.raw_size != raw_again) return IbParseResult::Malformed("the two raw sizes differ");
  // 64-bit arithmetic: even 65536 x 65536 x 32 cannot overflow.
  const uint64_t expected = uint64_t(h.Width()) * uint64_t(h.Height()) * h.bits_per_pixel / 8;
  if (expected != h.raw_size)
    return IbParseResult::Malformed("raw size does not match the rectangle");
  // The check sum is judged last, after every field it covers has passed its own test.
  if (h.ComputeCheckSum() != h.check_sum) return IbParseResult::Malformed("check sum mismatch");
  *out = h;
  return IbParseResult::Ok(kSize);
}
