#pragma once
// The receiver's reader of the image channel's inbound stream: an optional "SenderId" record
// first, then "KORVAIB" header + "VSMK" ... "IBTAIL" block records. Every field is checked
// before it is used: magic, coding and depth, rectangle, both raw sizes, check sum, block mark
// and version, payload length (against a cap before any payload is awaited), zero bytes, tail,
// fragment numbers and the serial order (gaps are
// reported with the record, a serial that goes back is refused). Written apart from the sender's
// own writer on purpose, so that a fault in one is not mirrored by the other.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "SimTypes.h"

namespace beamora::sim {

struct ImageRecordFields {
  uint8_t bits_per_pixel = 0;
  uint8_t format = 0;  // 2 raw + LZO, 4 JPEG, 7 H.264
  uint32_t time_stamp = 0;
  uint16_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t raw_size = 0;
  uint32_t serial = 0;
  uint8_t position = 0;
  uint16_t fragment_number = 0;
  uint16_t fragment_total = 0;
  Bytes payload;
  bool serial_gap = false;    // the serial skipped numbers after the one before
  bool fragment_gap = false;  // fragments before this one were skipped

  int Width() const { return int(right) - int(left) + 1; }
  int Height() const { return int(bottom) - int(top) + 1; }
};

class ImageRecordReader {
 public:
  static constexpr size_t kHeaderSize = 34;
  static constexpr size_t kBlockOverhead = 54;
  static constexpr size_t kSenderIdSize = 32;
  // Payloads above this are a broken stream (larger than a raw 4096 x 2160 x 32-bit picture).
  static constexpr uint32_t kMaxPayload = 36u << 20;

  enum class Result { kNeedMore, kSenderId, kRecord, kError };

  // Appends bytes that arrived. Refused (false) after an error.
  bool Append(std::span<const uint8_t> bytes);
  // Takes the next complete item out of the buffer. kSenderId fills *sender_id (the four bytes
  // as they came), kRecord fills *record, its payload reusing the vector *record holds; kError
  // is final and error() says why.
  Result Next(ImageRecordFields* record, std::array<uint8_t, 4>* sender_id);

  const std::string& error() const { return error_; }
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  Result Fail(std::string why);
  Result ReadRecord(std::span<const uint8_t> in, ImageRecordFields* record, size_t* used);

  Bytes buffer_;
  size_t start_ = 0;  // first unread byte
  bool first_item_ = true;
  bool failed_ = false;
  std::string error_;
  uint32_t last_serial_ = 0;
  uint16_t last_fragment_ = 0;
  uint16_t last_total_ = 0;
};

}  // namespace beamora::sim
