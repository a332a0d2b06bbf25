#pragma once
// The receiver's touch contacts as Linux multi-touch protocol B events: per contact a slot, a
// tracking id while it touches (-1 when lifted), its position; BTN_TOUCH and the single-touch
// axes follow the first contact that touches (the primary one); each change ends with
// SYN_REPORT. Positions are passed through (0..65535, the device's axis range).

#include <linux/input.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kvtouch {

inline constexpr int kMaxContacts = 10;
inline constexpr int kAxisMax = 65535;

class TouchEventEncoder {
 public:
  // The events for one contact report; empty (and *bad set) for an id out of range.
  std::vector<input_event> Report(uint8_t id, uint16_t x, uint16_t y, bool touching, bool* bad);
  // The events that lift every contact still touching.
  std::vector<input_event> LiftAll();
  // The contact whose position drives the single-touch axes, -1 when none touches.
  int primary() const { return primary_; }

 private:
  struct Contact {
    int tracking = -1;  // -1: not touching
    uint16_t x = 0, y = 0;
  };
  void Add(std::vector<input_event>& out, uint16_t type, uint16_t code, int32_t value);
  void SelectSlot(std::vector<input_event>& out, int slot);

  std::array<Contact, kMaxContacts> contacts_{};
  int slot_ = -1;  // the slot the device last heard of
  int primary_ = -1;
  int nextTracking_ = 1;
  int touching_ = 0;
};

}  // namespace kvtouch
