/*
 * Decodes the receiver's input records and pairs absolute X and Y records into pointer positions;
 * the pending axis code marks a pair with one axis in.
 */
#include "PointerTracker.h"

#include "WireBytes.h"

using wire_bytes::GetU16Le;
using wire_bytes::GetU32Le;

std::optional<InputEventRecord> InputEventRecord::FromPayload(std::span<const uint8_t> payload) {
  if (payload.size() < kSize) return std::nullopt;
  InputEventRecord r;
  // The first 8 bytes are skipped; type, code and value sit at offsets 8, 10 and 12.
  r.type = GetU16Le(payload.data() + 8);
  r.code = GetU16Le(payload.data() + 10);
  r.value = static_cast<int32_t>(GetU32Le(payload.data() + 12));
  return r;
}

std::optional<PointerTracker::Position> PointerTracker::OnInput(const InputEventRecord& record) {
  if (record.type != InputEventRecord::kTypeAbsolute) return std::nullopt;
  if (record.code != InputEventRecord::kCodeX && record.code != InputEventRecord::kCodeY) {
    return std::nullopt;
  }
  // The pointer axes are 16-bit on the receiver's screen; a wider value keeps its low bits.
  const auto value = static_cast<uint16_t>(record.value);
  if (record.code == InputEventRecord::kCodeX) {
    x_ = value;
  } else {
    y_ = value;
  }
  const auto code = static_cast<uint8_t>(record.code);
  // X then Y reports at the Y and clears the pending axis; X then X reports at the second X and
  // keeps X pending.
  if (pending_ == kNone) {
    pending_ = code;
    return std::nullopt;
  }
  if (code != pending_) pending_ = kNone;
  return Position{x_, y_};
}
