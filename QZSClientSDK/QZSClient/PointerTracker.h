#pragma once
// Turns the receiver's absolute-axis input records into pointer positions. The receiver sends X
// and Y as separate records; a position is reported once both axes of a pair have arrived, and
// again for each repeated axis (with the other axis as it was).
//
// The command channel's dispatcher thread is its only user, except Reset, which a starting
// presentation calls from its own thread.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

// The input record of a keyboard event (0xF1) as the receiver lays it out in memory: two 32-bit
// fields, then type (u16), code (u16) and value (i32), little-endian as on the receiver.
struct InputEventRecord {
  static constexpr size_t kSize = 16;
  static constexpr uint16_t kTypeAbsolute = 3;
  static constexpr uint16_t kCodeX = 0;
  static constexpr uint16_t kCodeY = 1;

  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;

  // nullopt when payload is shorter than kSize.
  static std::optional<InputEventRecord> FromPayload(std::span<const uint8_t> payload);
};

class PointerTracker {
 public:
  struct Position {
    uint16_t x;
    uint16_t y;
  };

  // Takes one record; returns the position to report, if any. Records other than type 3 with
  // code 0 or 1 change nothing.
  std::optional<Position> OnInput(const InputEventRecord& record);
  // Forgets a pending axis (a new presentation starts a new pair); the axes keep their values.
  void Reset() { pending_ = kNone; }

  uint16_t x() const { return x_; }
  uint16_t y() const { return y_; }

 private:
  static constexpr uint8_t kNone = 2;  // no axis pending

  uint16_t x_ = 0;
  uint16_t y_ = 0;
  std::atomic<uint8_t> pending_{kNone};  // 0 X arrived first, 1 Y arrived first
};
