// How the command channel's event queue treats the receiver's remote input under a flood.

#include <cstdlib>

#include "CmdClientAdaptor.h"
#include "PointerTracker.h"

namespace {

constexpr uint8_t kKeyboardEvent = 0xF1;  // input event records (keys, absolute axes)
constexpr uint8_t kMouseEvent = 0xF2;     // buttons, dx, dy, wheel, three more bytes
constexpr uint8_t kTouchEvent = 0xF3;
constexpr uint8_t kStringInput = 0xF5;
constexpr size_t kMouseSize = 7;

bool AbsoluteAxis(const std::optional<InputEventRecord>& r) {
  return r && r->type == InputEventRecord::kTypeAbsolute &&
         (r->code == InputEventRecord::kCodeX || r->code == InputEventRecord::kCodeY);
}

}  // namespace

bool CmdClientAdaptor::IsDroppableEvent(uint8_t code) const {
  return code == kKeyboardEvent || code == kMouseEvent || code == kTouchEvent ||
         code == kStringInput;
}

bool CmdClientAdaptor::CoalesceEvent(uint8_t queuedCode, Bytes& queuedPayload, uint8_t code,
                                     const Bytes& payload) const {
  if (queuedCode != code) return false;
  if (code == kKeyboardEvent) {
    // A newer position on the same axis makes the queued one obsolete.
    const auto queued = InputEventRecord::FromPayload(queuedPayload);
    const auto next = InputEventRecord::FromPayload(payload);
    if (!AbsoluteAxis(queued) || !AbsoluteAxis(next) || queued->code != next->code) return false;
    queuedPayload = payload;
    return true;
  }
  if (code == kMouseEvent) {
    // Relative moves with the same buttons add up, as long as the sum still fits the record.
    if (queuedPayload.size() != kMouseSize || payload.size() != kMouseSize) return false;
    if (queuedPayload[0] != payload[0] || queuedPayload[3] != 0 || payload[3] != 0) return false;
    for (size_t i = 4; i < kMouseSize; ++i) {
      if (queuedPayload[i] != payload[i]) return false;
    }
    const int dx = static_cast<int8_t>(queuedPayload[1]) + static_cast<int8_t>(payload[1]);
    const int dy = static_cast<int8_t>(queuedPayload[2]) + static_cast<int8_t>(payload[2]);
    if (std::abs(dx) > 127 || std::abs(dy) > 127) return false;
    queuedPayload[1] = static_cast<uint8_t>(static_cast<int8_t>(dx));
    queuedPayload[2] = static_cast<uint8_t>(static_cast<int8_t>(dy));
    return true;
  }
  return false;
}
