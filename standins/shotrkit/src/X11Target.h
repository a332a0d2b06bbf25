#pragma once
// What an X11 capture reads: the drawable (the root window for a monitor, the window itself for
// window capture) and the rectangle of it, and how a window core handle names an X window.

#include <X11/Xlib.h>

#include "shotrkit/CaptureSource.h"

struct X11Target {
  Drawable drawable = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// The target the configuration names: a viewable window, or the monitor of that index in RandR
// 1.5 order (without RandR the screen is monitor 0). False when there is none.
bool ResolveX11Target(Display* dpy, const CaptureConfig& config, X11Target& target);

// The X window of a window core handle: the installed mapping's, else the program's X11 window
// backend's; 0 for none.
unsigned long XWindowFor(HWND window);
