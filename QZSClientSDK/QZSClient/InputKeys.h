#pragma once
// The keys of the receiver's input as this PC's input systems name them: Linux evdev key numbers
// (what the kernel, Wayland compositors and, plus 8, X servers use) and X keysyms (which
// Wayland compositors take as well).

#include <cstdint>

#include "InputInjector.h"

namespace remote_input {

// The evdev number of a key given by scan code (kKeyScanCode, with kKeyExtended for the E0 set);
// -1 when it has none.
int ScanToEvdev(const KeyInput& key);
// The keysym of a virtual key; 0 (NoSymbol) for keys without one.
uint32_t VirtualKeyToKeysym(uint16_t vk);
// The keysym that types a character (a whole code point).
uint32_t CodePointToKeysym(uint32_t cp);

}  // namespace remote_input
