/*
 * Gathers bytes into one frame-sized buffer and hands each complete acknowledgement to on_ack. A
 * partial frame is kept across calls until the rest arrives.
 */
#include "IbAckReader.h"

#include <algorithm>

bool IbAckReader::Feed(std::span<const uint8_t> bytes,
                       const std::function<void(uint32_t)>& on_ack) {
  if (failed_) return false;
  while (!bytes.empty()) {
    // Takes at most what the frame still lacks, so the bytes after a complete frame stay in the
    // span for the next round.
    const size_t take = std::min(bytes.size(), frame_.size() - held_);
    std::copy_n(bytes.begin(), take, frame_.begin() + held_);
    held_ += take;
    bytes = bytes.subspan(take);
    uint32_t serial = 0;
    const IbParseResult r = IbAck::Parse(std::span<const uint8_t>(frame_.data(), held_), &serial);
    if (r.status == IbParseResult::kMalformed) {
      failed_ = true;
      error_ = r.reason;
      return false;
    }
    if (r.ok()) {
      held_ = 0;
      if (on_ack) on_ack(serial);
    }
  }
  return true;
}
