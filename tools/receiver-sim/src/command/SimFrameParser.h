#pragma once
// Cuts the byte stream a sender writes into frames: prefix + code + payload (the payload size
// per code comes from the caller, who may need the first payload bytes to tell) or custom
// prefix + payload. Bytes in front of a prefix are reported once per resynchronisation as stray
// bytes. Incomplete frames wait for more input.

#include <functional>
#include <optional>
#include <span>

#include "FrameLog.h"

namespace beamora::sim {

class SimFrameParser {
 public:
  // The payload size of a frame with code, given the payload bytes that have arrived so far:
  // a size, nullopt while more of them are needed to tell, or kRefuse for a frame the reader
  // will not take (too large); the parser then stops (see Refused).
  using PayloadSizeFn =
      std::function<std::optional<size_t>(uint8_t code, std::span<const uint8_t> head)>;
  static constexpr size_t kRefuse = static_cast<size_t>(-1);

  // prefix must not be empty; custom_prefix may be (no custom frames). Sizes are looked up per
  // frame so a script change applies to the next frame.
  SimFrameParser(Bytes prefix, Bytes custom_prefix, PayloadSizeFn payload_size,
                 std::function<size_t()> custom_payload_size);

  // Appends input and returns every complete item (kind kFrame, kCustom or kStray; direction kIn,
  // connection 0). Nothing once a frame has been refused.
  std::vector<LoggedFrame> Feed(const uint8_t* data, size_t size);
  // Bytes held back (an incomplete or refused frame, or the start of what may become a prefix).
  size_t Pending() const { return buffer_.size(); }
  // The code of the frame that was refused, if one was.
  std::optional<uint8_t> Refused() const { return refused_; }

 private:
  // Where the next full or partial prefix starts in buffer_, from position from.
  size_t FindPrefixStart(size_t from) const;
  bool MatchesAt(const Bytes& prefix, size_t at) const;

  Bytes prefix_;
  Bytes custom_prefix_;
  PayloadSizeFn payload_size_;
  std::function<size_t()> custom_payload_size_;
  Bytes buffer_;
  std::optional<uint8_t> refused_;
};

}  // namespace beamora::sim
