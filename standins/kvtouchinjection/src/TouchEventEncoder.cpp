#include "TouchEventEncoder.h"

namespace kvtouch {

void TouchEventEncoder::Add(std::vector<input_event>& out, uint16_t type, uint16_t code,
                            int32_t value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  out.push_back(e);
}

void TouchEventEncoder::SelectSlot(std::vector<input_event>& out, int slot) {
  if (slot_ == slot) return;
  Add(out, EV_ABS, ABS_MT_SLOT, slot);
  slot_ = slot;
}

std::vector<input_event> TouchEventEncoder::Report(uint8_t id, uint16_t x, uint16_t y,
                                                   bool touching, bool* bad) {
  std::vector<input_event> out;
  *bad = id >= kMaxContacts;
  if (*bad) return out;
  Contact& c = contacts_[id];
  if (!touching && c.tracking < 0) return out;  // lifting a finger that is not down
  SelectSlot(out, id);
  if (touching) {
    const bool isNew = c.tracking < 0;
    if (isNew) {
      c.tracking = nextTracking_;
      nextTracking_ = nextTracking_ == 0xFFFF ? 1 : nextTracking_ + 1;
      Add(out, EV_ABS, ABS_MT_TRACKING_ID, c.tracking);
      ++touching_;
    }
    const bool firstDown = isNew && touching_ == 1;
    if (isNew || c.x != x) Add(out, EV_ABS, ABS_MT_POSITION_X, x);
    if (isNew || c.y != y) Add(out, EV_ABS, ABS_MT_POSITION_Y, y);
    c.x = x;
    c.y = y;
    // When the primary contact lifts, the next one that reports takes its place.
    if (primary_ < 0) primary_ = id;
    if (firstDown) Add(out, EV_KEY, BTN_TOUCH, 1);
    if (primary_ == id) {
      Add(out, EV_ABS, ABS_X, x);
      Add(out, EV_ABS, ABS_Y, y);
    }
  } else {
    Add(out, EV_ABS, ABS_MT_TRACKING_ID, -1);
    c.tracking = -1;
    --touching_;
    if (primary_ == id) primary_ = -1;
    if (touching_ == 0) Add(out, EV_KEY, BTN_TOUCH, 0);
  }
  Add(out, EV_SYN, SYN_REPORT, 0);
  return out;
}

std::vector<input_event> TouchEventEncoder::LiftAll() {
  std::vector<input_event> out;
  for (int id = 0; id < kMaxContacts; ++id) {
    if (contacts_[id].tracking < 0) continue;
    bool bad = false;
    const std::vector<input_event> one =
        Report(static_cast<uint8_t>(id), contacts_[id].x, contacts_[id].y, false, &bad);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

}  // namespace kvtouch
