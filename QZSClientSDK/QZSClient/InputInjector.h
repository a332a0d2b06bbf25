#pragma once
// Where the receiver's remote input lands on this PC: keyboard and mouse input in the shape the
// remote-input rules are written in (a virtual key or a set-1 scan code with key flags; relative
// or normalised absolute mouse moves with button and wheel flags), the monitors as the capture
// source numbers them, and the lock keys' toggle states.
//
// The X11 injector carries the input into the X server through XTest on a connection of its
// own: scan codes become evdev keycodes (+8), virtual keys become keysyms, the wheel becomes
// buttons 4 and 5 (one click per 120), absolute moves are scaled onto the primary monitor or,
// with kMouseVirtualDesk, onto the bounding box of all monitors. A Unicode character is typed on
// a spare keycode (one with no keysym) remapped to that character; the spares are used in turn,
// so a client reading a character's keysym sees its own mapping even while the next characters
// are typed. Without a display nothing is injected and every call answers false.
//
// Threads: one injector is used by one thread at a time (its owner serialises the calls).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace remote_input {

// Key flags.
inline constexpr uint32_t kKeyExtended = 0x0001;
inline constexpr uint32_t kKeyUp = 0x0002;
inline constexpr uint32_t kKeyUnicode = 0x0004;
inline constexpr uint32_t kKeyScanCode = 0x0008;
// Mouse flags.
inline constexpr uint32_t kMouseMove = 0x0001;
inline constexpr uint32_t kMouseLeftDown = 0x0002;
inline constexpr uint32_t kMouseLeftUp = 0x0004;
inline constexpr uint32_t kMouseRightDown = 0x0008;
inline constexpr uint32_t kMouseRightUp = 0x0010;
inline constexpr uint32_t kMouseMiddleDown = 0x0020;
inline constexpr uint32_t kMouseMiddleUp = 0x0040;
inline constexpr uint32_t kMouseWheel = 0x0800;
inline constexpr uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr uint32_t kMouseAbsolute = 0x8000;
// One wheel notch.
inline constexpr int kWheelDelta = 120;

struct KeyInput {
  uint16_t virtual_key = 0;  // used without kKeyScanCode and kKeyUnicode
  // The scan code with kKeyScanCode (kKeyExtended: the E0 set); with kKeyUnicode the character
  // as a whole code point (surrogate pairs are joined by the caller).
  uint32_t scan = 0;
  uint32_t flags = 0;
};

struct MouseInput {
  // Relative pixels, or with kMouseAbsolute 0..65535 across the area the flags name.
  int32_t dx = 0;
  int32_t dy = 0;
  int32_t wheel = 0;  // with kMouseWheel: positive away from the user (up), in kWheelDelta units
  uint32_t flags = 0;
};

struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The virtual desktop over monitors: the smallest rectangle holding them all and the origin.
inline ScreenRect VirtualDeskOf(const std::vector<ScreenRect>& monitors) {
  int left = 0, top = 0, right = 0, bottom = 0;
  for (const ScreenRect& m : monitors) {
    left = m.x < left ? m.x : left;
    top = m.y < top ? m.y : top;
    right = m.x + m.width - 1 > right ? m.x + m.width - 1 : right;
    bottom = m.y + m.height - 1 > bottom ? m.y + m.height - 1 : bottom;
  }
  return {left, top, right + 1 - left, bottom + 1 - top};
}

// The toggle states of the lock keys; a key the desktop tells nothing of stays unknown (a
// Wayland compositor may keep the state of some keys to itself).
struct LockStates {
  std::optional<bool> num, caps, scroll;
};

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  // False when the input could not be carried out (no display, no keycode for the key).
  virtual bool SendKey(const KeyInput& key) = 0;
  virtual bool SendMouse(const MouseInput& mouse) = 0;
  // The monitors in the capture source's order; empty without a display.
  virtual std::vector<ScreenRect> Monitors() = 0;
  // The primary monitor (the first one when none is marked); the whole screen without monitors.
  virtual ScreenRect PrimaryScreen() = 0;
  // False when no state can be read.
  virtual bool ReadLockStates(LockStates* states) = 0;
  // Where the pointer is now, after every input sent so far; false when that cannot be read.
  virtual bool PointerPosition(int* x, int* y) {
    (void)x;
    (void)y;
    return false;
  }
};

// An injector on the display named by DISPLAY (opened now); it does nothing when that fails.
std::unique_ptr<InputInjector> MakeX11InputInjector();

// An injector through the compositor's remote-desktop session (mutter's interface on the session
// bus), on its logical monitors: scan codes become evdev key codes, virtual keys and characters
// keysyms, the wheel discrete steps (one per 120), absolute moves go to the monitor they fall
// on. It reads no lock-key state (the session offers none) and knows the pointer's position only
// after an absolute move. Without the session every call answers false.
std::unique_ptr<InputInjector> MakeWaylandInputInjector();

// The Wayland injector in a Wayland session (WAYLAND_DISPLAY set, XDG_SESSION_TYPE wayland)
// whose compositor offers mutter's interfaces, else the X11 one.
std::unique_ptr<InputInjector> MakeInputInjector();

}  // namespace remote_input
