/*
 * Joins a header and its block into one buffer and parses them back in that order, turning each
 * part's byte need into a count from the record's start.
 */
#include "ImageRecord.h"

void ImageRecord::Write(const ImageHeader& header, const ImageBlock& block,
                        std::vector<uint8_t>& out) {
  out.resize(ImageHeader::kSize + block.WireSize());
  header.Write(std::span<uint8_t, ImageHeader::kSize>(out.data(), ImageHeader::kSize));
  block.Write(std::span<uint8_t>(out).subspan(ImageHeader::kSize));
}

IbParseResult ImageRecord::Parse(std::span<const uint8_t> in, ImageHeader* header,
                                 ImageBlock* block) {
  ImageHeader h;
  IbParseResult r = ImageHeader::Parse(in, &h);
  if (r.status == IbParseResult::kNeedMore) {
    // Asks for kOverhead, the least any whole record takes, not just the header's 34.
    return IbParseResult::NeedMore(kOverhead);
  }
  if (!r.ok()) return r;
  ImageBlock b;
  r = ImageBlock::Parse(in.subspan(ImageHeader::kSize), &b);
  if (r.status == IbParseResult::kNeedMore)
    return IbParseResult::NeedMore(ImageHeader::kSize + r.size);
  if (!r.ok()) return r;
  *header = h;
  *block = b;
  return IbParseResult::Ok(ImageHeader::kSize + r.size);
}
