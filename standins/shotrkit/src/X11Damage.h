#pragma once
// What changed on the target, from the DAMAGE extension's raw rectangles: read as events, with
// no round trip per period, and a still screen reports nothing at all.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <vector>

#include "X11Target.h"
#include "beamora/region/DirtyRect.h"
#include "beamora/region/DirtyRectList.h"

class X11Damage {
 public:
  // Starts the reports on the target's drawable; false when the server has no DAMAGE (every
  // period is then a new picture).
  bool Start(Display* dpy, const X11Target& target);
  void Stop(Display* dpy);
  bool active() const { return damage_ != 0; }

  // Takes the event when it is a DAMAGE report (true), keeping what falls on the target.
  bool OnEvent(const XEvent& event);
  // The target's changed rectangles reported since the last call (target coordinates) into
  // changed, replacing what it held: overlaps merged and close ones joined, since each is a
  // request; many become their bounding box.
  void Take(std::vector<DirtyRect>& changed);

 private:
  ::Damage damage_ = 0;
  int event_base_ = -1;
  X11Target target_;
  DirtyRect box_ = DirtyRect::Empty();
  std::vector<DirtyRect> changed_;  // swapped with the caller's: capacities kept
  DirtyRectList merged_;
};
