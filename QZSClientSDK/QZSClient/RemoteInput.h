#pragma once
// The receiver's remote input turned into input on this PC: key records through the key table
// into scan-code or virtual-key input, mouse records into relative moves with button
// transitions and wheel notches, absolute positions scaled onto the selected monitor (or the
// viewport on it), and typed text as Unicode characters. Also the lock-key reports the receiver
// is sent.
//
// The selected monitor, the rectangles, the viewport, the last mouse buttons and the last
// reported lock-key states are one process-wide state under one lock: the receiver controls one
// presentation at a time, whichever client runs it. Each RemoteInput object carries out input
// on its own injector (opened on first use) under that lock.
//
// Positions never leave the selected monitor (the primary screen when none is selected): a
// viewport, a coordinate or a relative move past its edge is clamped to the edge.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "InputInjector.h"

class RemoteInput {
 public:
  // The injector (on DISPLAY) is opened on first use, so a client made before the display is
  // there still injects once it is.
  RemoteInput() = default;
  ~RemoteInput();
  RemoteInput(const RemoteInput&) = delete;
  RemoteInput& operator=(const RemoteInput&) = delete;

  // Key table: the receiver's key code to a scan code (0xE0xx extended) or a virtual key
  // (0xF0xx); codes past the table stand for themselves.
  static constexpr size_t kKeyTableSize = 174;
  static uint16_t KeyTableValue(uint16_t code);
  // The key input for a key record; nothing for records of a type other than 1.
  static std::optional<remote_input::KeyInput> KeyFor(uint16_t type, uint16_t code, int32_t value);
  // The mouse input for a mouse record against the last buttons; nothing when bit 3 of buttons
  // is clear.
  static std::optional<remote_input::MouseInput> MouseFor(uint8_t buttons, int8_t dx, int8_t dy,
                                                          int8_t wheel, uint8_t lastButtons);
  // The characters of UTF-16 text with surrogate pairs joined; a lone surrogate is dropped.
  static std::vector<uint32_t> CodePoints(std::span<const uint16_t> units);

  void SendKey(uint16_t type, uint16_t code, int32_t value);
  void SendMouseButtons(uint8_t buttons, int8_t dx, int8_t dy, int8_t wheel);
  // x, y: 0..65535 over the area they address.
  void MapToScreen(uint16_t x, uint16_t y);
  void TypeText(std::span<const uint16_t> units);
  // Selects the monitor the capture source numbers index (-1 or a missing one: the primary
  // screen, unselected) and forgets the mouse buttons.
  void SelectMonitor(int index);
  // A negative x clears the viewport.
  static void SetViewport(int x, int y, int width, int height);

  // The four-byte lock-key records (0xF4, 0x11, key, state) for NumLock, CapsLock and
  // ScrollLock: all three, or with onlyChanged those whose state differs from the last
  // reported one; the states read are stored as reported. A key whose state the desktop does
  // not tell (Scroll Lock on mutter's Wayland) is left out. Empty when no state can be read.
  using LockRecord = std::array<uint8_t, 4>;
  std::vector<LockRecord> LockKeyRecords(bool onlyChanged);

  // The process-wide state, for tests.
  static int SelectedMonitor();
  static uint8_t LastButtons();
  // Back to the start state (no monitor, no viewport, no buttons, lock states off).
  static void ResetSharedStateForTesting();

 private:
  remote_input::InputInjector* Injector();  // under the shared lock

  std::unique_ptr<remote_input::InputInjector> injector_;
  bool injectorTried_ = false;
};
