#pragma once
// What the activity monitor reads of the user's input devices: where the cursor is and whether
// any key or mouse button is down. The X11 probe asks the X server on a connection of its own
// (XQueryPointer, XQueryKeymap); without a display it knows nothing and reports no input.
//
// Threads: one probe is used by one thread at a time (the monitor serialises its calls).

#include <memory>

class UserInputProbe {
 public:
  virtual ~UserInputProbe() = default;
  // The cursor's screen position; false when it cannot be read.
  virtual bool CursorPosition(int* x, int* y) = 0;
  // True when any key or mouse button is held down now.
  virtual bool AnyKeyDown() = 0;
};

// A probe on the display named by DISPLAY; one that reports nothing when it cannot be opened.
std::unique_ptr<UserInputProbe> MakeX11UserInputProbe();
