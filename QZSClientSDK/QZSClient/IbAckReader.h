#pragma once
// Reads acknowledgement frames out of a byte stream that arrives in pieces of any size. The
// image channel has no other inbound frame, so anything else stops the reader for good.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "IbAck.h"

class IbAckReader {
 public:
  // Consumes `bytes`, calling on_ack with each complete frame's serial in order. Returns false,
  // and refuses every later call, once a frame is malformed; error() then says why.
  bool Feed(std::span<const uint8_t> bytes, const std::function<void(uint32_t)>& on_ack);

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  size_t pending() const { return held_; }  // bytes of an incomplete frame held back

 private:
  std::array<uint8_t, IbAck::kSize> frame_{};
  size_t held_ = 0;
  bool failed_ = false;
  std::string error_;
};
