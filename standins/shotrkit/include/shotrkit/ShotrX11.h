#pragma once
// The X11 capture source: pixels through MIT-SHM (XShmGetImage, or XGetImage where the server
// has no shared memory for us), changed areas from the DAMAGE extension, the cursor from XFIXES,
// monitors in RandR 1.5 order. It opens its own connection to $DISPLAY per Open, so its capture
// thread shares no Xlib state with the program's windows.
//
// What it cannot see: windows of a Wayland session that are not X11 clients (only XWayland
// windows and the root as XWayland composes it), protected video overlays, and, in window mode,
// parts of the window another window covers (X keeps no contents for them without compositing).

#include <functional>
#include <memory>

#include "shotrkit/CaptureSource.h"

// True when an X display can be opened now ($DISPLAY set and the server answers).
bool X11DisplayReachable();

// A source for the display named by $DISPLAY at Open time.
std::unique_ptr<CaptureSource> MakeX11CaptureSource();

// Window capture names windows by the window core's handle. Without a mapping of its own set
// here (handle to X window id, 0 for none) the program's installed X11 window backend maps its
// windows; with neither, window capture fails to open. nullptr removes the mapping. Any thread.
using X11WindowResolver = std::function<unsigned long(HWND)>;
void SetX11WindowResolver(X11WindowResolver resolver);
