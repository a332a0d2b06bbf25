#pragma once
// The Wayland capture source: a screen cast through the desktop portal (whose first start asks
// the user once; the restore token in the settings store answers on later runs) or, without a
// portal, through mutter's own ScreenCast interface (no dialog), frames over PipeWire. The
// compositor sends a frame only when something changed and says nothing about where, so the
// source finds the changed areas itself: each new frame is compared with the last one in
// 64 x 64 tiles, and only the tiles that differ are copied and reported. A still screen costs
// nothing.
//
// Monitors are mutter's logical monitors in its order; a desktop without mutter's list (KDE,
// sway) numbers the monitors the user shares through its portal, top to bottom, then left to
// right (learnt from a portal session the first time a size is asked for, which asks the user
// once; the restore token answers later). Window capture is not offered (a
// Wayland client's windows are its own). The cursor is drawn into the stream by the compositor
// when the cursor is to be drawn; the cursor scale and a requested cursor position change
// nothing here. Rotation is not offered: Open refuses it.

#include <memory>

#include "shotrkit/CaptureSource.h"
#include "shotrkit/DisplaySettings.h"

// True in a Wayland session (WAYLAND_DISPLAY set, XDG_SESSION_TYPE wayland) whose compositor
// offers a screen cast: mutter's own, or the desktop portal's; the cast itself goes through the
// portal when there is one.
bool WaylandCaptureAvailable();

// A source for the compositor's monitors, reached at Open time.
std::unique_ptr<CaptureSource> MakeWaylandCaptureSource();

// The display backend of a Wayland session: the primary logical monitor's size (32 bits) from
// the compositor (on a portal-only desktop, the first shared monitor once a capture learnt them).
// Modes change only through the compositor's own settings: setting the current size succeeds and
// changes nothing, any other is refused as a bad mode (-2). Null outside a Wayland session with
// mutter's interfaces.
std::unique_ptr<DisplayBackend> MakeWaylandDisplayBackend();
