/*
 * Buffers the sender's bytes and, on each Feed, moves everything in front of the first full or
 * partial prefix out as one stray item, then cuts command or custom frames from the front until
 * only an incomplete frame is left or the buffer is empty. Payload sizes come from the two
 * callbacks at the moment each frame is cut. A refused frame stops the parser for good.
 */
#include "SimFrameParser.h"

#include <algorithm>

namespace beamora::sim {

SimFrameParser::SimFrameParser(Bytes prefix, Bytes custom_prefix, PayloadSizeFn payload_size,
                               std::function<size_t()> custom_payload_size)
    : prefix_(std::move(prefix)),
      custom_prefix_(std::move(custom_prefix)),
      payload_size_(std::move(payload_size)),
      custom_payload_size_(std::move(custom_payload_size)) {}

bool SimFrameParser::MatchesAt(const Bytes& prefix, size_t at) const {
  if (prefix.empty()) return false;
  // A prefix cut off by the end of the buffer counts as a (possible) match.
  size_t n = std::min(prefix.size(), buffer_.size() - at);
  return std::equal(prefix.begin(), prefix.begin() + n, buffer_.begin() + at);
}

size_t SimFrameParser::FindPrefixStart(size_t from) const {
  for (size_t at = from; at < buffer_.size(); ++at) {
    // A tail that matched only in part stops matching once more bytes arrive, so a later Feed
    // scans past it and reports those bytes as stray.
    if (MatchesAt(prefix_, at) || MatchesAt(custom_prefix_, at)) return at;
  }
  return buffer_.size();
}

std::vector<LoggedFrame> SimFrameParser::Feed(const uint8_t* data, size_t size) {
  std::vector<LoggedFrame> out;
  if (refused_) return out;
  buffer_.insert(buffer_.end(), data, data + size);
  for (;;) {
    size_t start = FindPrefixStart(0);
    if (start > 0) {
      LoggedFrame stray;
      stray.kind = LoggedFrame::Kind::kStray;
      stray.payload.assign(buffer_.begin(), buffer_.begin() + start);
      out.push_back(std::move(stray));
      buffer_.erase(buffer_.begin(), buffer_.begin() + start);
    }
    if (buffer_.empty()) break;

    const bool is_custom =
        buffer_.size() >= custom_prefix_.size() && !custom_prefix_.empty() &&
        std::equal(custom_prefix_.begin(), custom_prefix_.end(), buffer_.begin());
    const bool is_command = buffer_.size() >= prefix_.size() &&
                            std::equal(prefix_.begin(), prefix_.end(), buffer_.begin());
    if (!is_custom && !is_command) break;  // a prefix still arriving

    LoggedFrame frame;
    size_t head;
    size_t payload;
    // When both prefixes match, the command frame wins.
    if (is_command) {
      if (buffer_.size() < prefix_.size() + 1) break;
      frame.kind = LoggedFrame::Kind::kFrame;
      frame.code = buffer_[prefix_.size()];
      head = prefix_.size() + 1;
      const std::optional<size_t> size =
          payload_size_(frame.code, std::span<const uint8_t>(buffer_).subspan(head));
      // Too few payload bytes to tell the size yet: the buffer is kept for the next Feed.
      if (!size) break;
      if (*size == kRefuse) {
        // The frame stays in buffer_ (see Pending), and every later Feed returns nothing.
        refused_ = frame.code;
        break;
      }
      payload = *size;
    } else {
      frame.kind = LoggedFrame::Kind::kCustom;
      head = custom_prefix_.size();
      payload = custom_payload_size_();
    }
    if (buffer_.size() < head + payload) break;
    frame.payload.assign(buffer_.begin() + head, buffer_.begin() + head + payload);
    buffer_.erase(buffer_.begin(), buffer_.begin() + head + payload);
    out.push_back(std::move(frame));
  }
  return out;
}

}  // namespace beamora::sim
