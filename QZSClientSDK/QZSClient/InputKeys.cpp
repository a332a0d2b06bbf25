#include "InputKeys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <map>

namespace remote_input {
namespace {

// Linux evdev key numbers of the E0 (extended) set-1 scan codes; plain scan codes equal their
// evdev numbers. X keycodes are evdev numbers + 8.
const std::map<uint8_t, uint8_t>& ExtendedTable() {
  static const std::map<uint8_t, uint8_t> table = {
      {0x1C, 96},  {0x1D, 97},  {0x35, 98},  {0x37, 99},  {0x38, 100}, {0x47, 102}, {0x48, 103},
      {0x49, 104}, {0x4B, 105}, {0x4D, 106}, {0x4F, 107}, {0x50, 108}, {0x51, 109}, {0x52, 110},
      {0x53, 111}, {0x5B, 125}, {0x5C, 126}, {0x5D, 127}, {0x20, 113}, {0x2E, 114}, {0x30, 115},
      {0x22, 164}, {0x24, 166}, {0x19, 163}, {0x10, 165}, {0x5E, 116}, {0x5F, 142}, {0x65, 217},
      {0x66, 156}, {0x6A, 158}, {0x69, 159}, {0x67, 173}, {0x6C, 155}, {0x6D, 226}, {0x32, 172}};
  return table;
}

}  // namespace

int ScanToEvdev(const KeyInput& key) {
  if (key.flags & kKeyExtended) {
    const auto it = ExtendedTable().find(static_cast<uint8_t>(key.scan));
    return it == ExtendedTable().end() ? -1 : it->second;
  }
  return key.scan > 0 && key.scan < 248 ? static_cast<int>(key.scan) : -1;
}

// Keysyms of the virtual keys the receiver sends as such, and of the common ones.
uint32_t VirtualKeyToKeysym(uint16_t vk) {
  if (vk >= '0' && vk <= '9') return vk;
  if (vk >= 'A' && vk <= 'Z') return vk - 'A' + XK_a;
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);  // F1..F24
  static const std::map<uint16_t, uint32_t> table = {
      {0x08, XK_BackSpace},
      {0x09, XK_Tab},
      {0x0D, XK_Return},
      {0x10, XK_Shift_L},
      {0x11, XK_Control_L},
      {0x12, XK_Alt_L},
      {0x13, XK_Pause},
      {0x14, XK_Caps_Lock},
      {0x1B, XK_Escape},
      {0x20, XK_space},
      {0x21, XK_Prior},
      {0x22, XK_Next},
      {0x23, XK_End},
      {0x24, XK_Home},
      {0x25, XK_Left},
      {0x26, XK_Up},
      {0x27, XK_Right},
      {0x28, XK_Down},
      {0x2D, XK_Insert},
      {0x2E, XK_Delete},
      {0x5B, XK_Super_L},
      {0x5C, XK_Super_R},
      {0x90, XK_Num_Lock},
      {0x91, XK_Scroll_Lock},
      {0xA6, XF86XK_Back},
      {0xA7, XF86XK_Forward},
      {0xA8, XF86XK_Refresh},
      {0xAA, XF86XK_Search},
      {0xAB, XF86XK_Favorites},
      {0xAC, XF86XK_HomePage},
      {0xAD, XF86XK_AudioMute},
      {0xAE, XF86XK_AudioLowerVolume},
      {0xAF, XF86XK_AudioRaiseVolume},
      {0xB0, XF86XK_AudioNext},
      {0xB1, XF86XK_AudioPrev},
      {0xB2, XF86XK_AudioStop},
      {0xB3, XF86XK_AudioPlay},
      {0xB4, XF86XK_Mail},
      {0xB5, XF86XK_AudioMedia},
  };
  const auto it = table.find(vk);
  return it == table.end() ? 0 : it->second;
}

uint32_t CodePointToKeysym(uint32_t cp) {
  // Latin-1 keysyms equal their code points; everything else uses the Unicode keysym range.
  if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
  return 0x01000000 + cp;
}

}  // namespace remote_input
