#include "ImageRecordReader.h"

#include <algorithm>
#include <cstring>

namespace beamora::sim {
namespace {

bool Starts(std::span<const uint8_t> in, const char* text, size_t len) {
  const size_t n = std::min(in.size(), len);
  return n == 0 || std::memcmp(in.data(), text, n) == 0;
}

}  // namespace

bool ImageRecordReader::Append(std::span<const uint8_t> bytes) {
  if (failed_) return false;
  // Drop what was read before the buffer grows again.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > (1u << 20)) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + start_);
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return true;
}

ImageRecordReader::Result ImageRecordReader::Fail(std::string why) {
  failed_ = true;
  error_ = std::move(why);
  return Result::kError;
}

ImageRecordReader::Result ImageRecordReader::Next(ImageRecordFields* record,
                                                  std::array<uint8_t, 4>* sender_id) {
  if (failed_) return Result::kError;
  const std::span<const uint8_t> in(buffer_.data() + start_, buffer_.size() - start_);
  if (in.empty()) return Result::kNeedMore;
  if (first_item_ && in[0] == 'S') {
    if (!Starts(in, "SenderId", 8)) return Fail("stream starts with neither SenderId nor KORVAIB");
    if (in.size() < kSenderIdSize) return Result::kNeedMore;
    for (size_t i = 12; i < kSenderIdSize; ++i) {
      if (in[i] != 0) return Fail("SenderId record has non-zero padding");
    }
    std::copy_n(in.begin() + 8, 4, sender_id->begin());
    start_ += kSenderIdSize;
    first_item_ = false;
    return Result::kSenderId;
  }
  size_t used = 0;
  const Result r = ReadRecord(in, record, &used);
  if (r == Result::kRecord) {
    start_ += used;
    first_item_ = false;
  }
  return r;
}

ImageRecordReader::Result ImageRecordReader::ReadRecord(std::span<const uint8_t> in,
                                                        ImageRecordFields* out, size_t* used) {
  if (!Starts(in, "KORVAIB", 7)) return Fail("record does not start with KORVAIB");
  if (in.size() < kHeaderSize + 12) return Result::kNeedMore;
  const uint8_t* h = in.data();
  ImageRecordFields f;
  f.bits_per_pixel = h[7];
  f.format = h[8];
  if (f.format != 2 && f.format != 4 && f.format != 7)
    return Fail("unknown coding " + std::to_string(f.format));
  if (h[9] != 0) return Fail("header byte 9 is not zero");
  const bool depth_ok =
      f.format == 2 ? (f.bits_per_pixel == 16 || f.bits_per_pixel == 24 || f.bits_per_pixel == 32)
                    : f.bits_per_pixel == 32;
  if (!depth_ok)
    return Fail("bits per pixel " + std::to_string(f.bits_per_pixel) + " for coding " +
                std::to_string(f.format));
  f.time_stamp = GetBe32(h + 10);
  f.left = GetBe16(h + 14);
  f.top = GetBe16(h + 16);
  f.right = GetBe16(h + 18);
  f.bottom = GetBe16(h + 20);
  f.raw_size = GetBe32(h + 22);
  const uint32_t sum = GetBe32(h + 26);
  if (GetBe32(h + 30) != f.raw_size) return Fail("raw size and its repetition differ");
  if (f.right < f.left || f.bottom < f.top) return Fail("empty rectangle");
  if (uint64_t(f.Width()) * uint64_t(f.Height()) * f.bits_per_pixel / 8 != f.raw_size)
    return Fail("raw size does not match the rectangle");
  if (uint32_t(f.left + f.top + f.right + f.bottom) + f.raw_size != sum)
    return Fail("check sum mismatch");

  const uint8_t* b = h + kHeaderSize;
  if (std::memcmp(b + 4, "VSMK", 4) != 0) return Fail("block mark is not VSMK");
  if (GetBe32(b + 8) != 0x0132419Au) return Fail("block version is not 20070810");
  const uint32_t n = GetBe32(b);
  if (n > kMaxPayload) return Fail("payload length " + std::to_string(n) + " over the cap");
  const size_t total = kHeaderSize + kBlockOverhead + size_t(n);
  if (in.size() < total) return Result::kNeedMore;
  const uint8_t* t = b + 12 + n;
  if (std::memcmp(t + 36, "IBTAIL", 6) != 0) return Fail("block tail is not IBTAIL");
  for (size_t i = 9; i < 36; ++i) {
    if (t[i] != 0) return Fail("block padding is not zero");
  }
  f.serial = GetBe32(t);
  f.position = t[4];
  f.fragment_number = GetBe16(t + 5);
  f.fragment_total = GetBe16(t + 7);

  if (f.fragment_total == 0 || f.fragment_number == 0 || f.fragment_number > f.fragment_total)
    return Fail("fragment " + std::to_string(f.fragment_number) + " of " +
                std::to_string(f.fragment_total));
  // Serials grow by one per record; 1 starts a new numbering (the sender restarted). The first
  // record of a connection may carry any number: a reconnected sender goes on counting. A sender
  // drops blocks it could not encode or send, so numbers may jump forward and a frame may lack
  // its first or last fragments: such records are painted from what arrives and the gap is
  // reported, never refused. Only a serial that goes back is a broken stream.
  if (f.serial == 0) return Fail("serial 0");
  const bool restart = f.serial == 1;
  if (last_serial_ != 0 && !restart && f.serial <= last_serial_)
    return Fail("serial " + std::to_string(f.serial) + " after " + std::to_string(last_serial_));
  f.serial_gap = last_serial_ != 0 && !restart && f.serial != last_serial_ + 1;
  // A fragment other than 1 that does not go on from the one before (same total, number not
  // going back; a raw block cut into bands repeats its number) starts a frame whose first
  // fragments were skipped.
  f.fragment_gap = f.fragment_number != 1 &&
                   (last_serial_ == 0 || restart || f.fragment_total != last_total_ ||
                    f.fragment_number < last_fragment_ || f.fragment_number > last_fragment_ + 1);

  // The payload goes into the caller's buffer, whose capacity a reader of many records keeps:
  // no allocation per record once the largest has come.
  f.payload = std::move(out->payload);
  f.payload.assign(b + 12, b + 12 + n);
  last_serial_ = f.serial;
  last_fragment_ = f.fragment_number;
  last_total_ = f.fragment_total;
  *out = std::move(f);
  *used = total;
  return Result::kRecord;
}

}  // namespace beamora::sim
