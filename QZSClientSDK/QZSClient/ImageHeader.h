#pragma once
// The 34-byte "KORVAIB" header that the sender writes in front of every image block: the
// block's rectangle in the receiver's frame, its coding, depth and raw size, and a check sum.
// Big-endian on the wire. Pure value code over byte spans; no socket or log here.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "IbParseResult.h"

// Image codings of the format byte.
enum class ImageCoding : uint8_t {
  kRaw = 2,   // rows of pixels at the client's depth, LZO1X-1 compressed
  kJpeg = 4,  // a JPEG bitstream of the rectangle
  kH264 = 7,  // H.264 (Annex B) of the whole picture
};

class ImageHeader {
 public:
  static constexpr size_t kSize = 34;
  static constexpr std::string_view kMagic{"KORVAIB", 7};

  // What the sender knows about a block before the header is built. Coordinates are inclusive
  // and in the client's picture; offsets place the picture inside the receiver's frame.
  struct Source {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int picture_height = 0;
    int offset_x = 0, offset_y = 0;
    uint8_t bits_per_pixel = 32;
    ImageCoding coding = ImageCoding::kRaw;
    uint32_t time_stamp = 0;
    bool bottom_up = false;  // rows were delivered bottom-up: rows are mirrored in the header
  };

  // Applies the JPEG 16-row rule, then bottom-up mirroring, then the offsets, and fills every
  // field including raw size and check sum. The adjusted height is Height().
  static ImageHeader Build(const Source& source);

  // Reads and validates one header from the front of `in` (magic, coding, depth, rectangle,
  // both raw sizes against the rectangle, check sum).
  static IbParseResult Parse(std::span<const uint8_t> in, ImageHeader* out);

  // Writes the 34 bytes.
  void Write(std::span<uint8_t, kSize> out) const;

  // The check sum of the fields as they stand (what the wire carries).
  uint32_t ComputeCheckSum() const;

  int Width() const { return int(right) - int(left) + 1; }
  int Height() const { return int(bottom) - int(top) + 1; }
  ImageCoding coding() const { return static_cast<ImageCoding>(format); }

  uint8_t bits_per_pixel = 0;
  uint8_t format = 0;
  uint32_t time_stamp = 0;
  uint16_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t raw_size = 0;
  uint32_t check_sum = 0;
};
