#pragma once
// One record of the image channel: an ImageHeader directly followed by its ImageBlock
// (34 + 54 + payload bytes). Writer and reader of whole records.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "IbParseResult.h"
#include "ImageBlock.h"
#include "ImageHeader.h"

class ImageRecord {
 public:
  static constexpr size_t kOverhead = ImageHeader::kSize + ImageBlock::kOverhead;

  // Replaces `out` with the record's bytes.
  static void Write(const ImageHeader& header, const ImageBlock& block, std::vector<uint8_t>& out);

  // Reads one record from the front of `in`; the block's payload points into `in`.
  static IbParseResult Parse(std::span<const uint8_t> in, ImageHeader* header, ImageBlock* block);
};
