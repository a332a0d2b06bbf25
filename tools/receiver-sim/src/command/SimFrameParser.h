#pragma once
// Cuts the byte stream a sender writes into frames: prefix + code + payload (the payload size
// per code comes from the script) or custom prefix + payload. Bytes in front of a prefix are
// reported once per resynchronisation as stray bytes. Incomplete frames wait for more input.

#include <functional>

#include "FrameLog.h"

namespace beamora::sim {

class SimFrameParser {
 public:
  // prefix must not be empty; custom_prefix may be (no custom frames). Sizes are looked up per
  // frame so a script change applies to the next frame.
  SimFrameParser(Bytes prefix, Bytes custom_prefix, std::function<size_t(uint8_t)> payload_size,
                 std::function<size_t()> custom_payload_size);

  // Appends input and returns every complete item (kind kFrame, kCustom or kStray; direction kIn,
  // connection 0).
  std::vector<LoggedFrame> Feed(const uint8_t* data, size_t size);
  // Bytes held back (an incomplete frame, or the start of what may become a prefix).
  size_t Pending() const { return buffer_.size(); }

 private:
  // Where the next full or partial prefix starts in buffer_, from position from.
  size_t FindPrefixStart(size_t from) const;
  bool MatchesAt(const Bytes& prefix, size_t at) const;

  Bytes prefix_;
  Bytes custom_prefix_;
  std::function<size_t(uint8_t)> payload_size_;
  std::function<size_t()> custom_payload_size_;
  Bytes buffer_;
};

}  // namespace beamora::sim
