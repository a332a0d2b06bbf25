#pragma once
// One Xlib connection of the capture library, closed by the destructor, with X protocol errors
// caught instead of ending the process: Xlib's default error handler exits, and a window that
// vanished or a screen that shrank mid-capture must only fail the frame.

#include <X11/Xlib.h>

class X11Connection {
 public:
  // Opens $DISPLAY; IsOpen() tells whether that worked.
  X11Connection();
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  bool IsOpen() const { return display_ != nullptr; }
  Display* get() const { return display_; }
  // Waits for the server to handle every request sent so far and returns the first X error
  // code those requests caused since the last call (0 for none).
  int SyncErrors();
  // The first error recorded since the last call, without a round trip.
  int TakeError();

 private:
  Display* display_ = nullptr;
};
