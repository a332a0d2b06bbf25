#pragma once
// The capture layer on X11: windows marked in the root window's list are left out of a
// monitor's picture, their areas composed from the other top-level windows' own pictures, which
// the server keeps through Composite while marks exist (black where no window lies).

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

#include "X11Connection.h"
#include "X11Target.h"
#include "beamora/region/DirtyRect.h"

class X11MarkedWindows {
 public:
  // Watches the marks when the target is a monitor whose marked windows stay out (layered
  // windows not captured); otherwise does nothing at all.
  void Start(X11Connection& conn, const X11Target& target, bool capture_layered);
  void Stop();
  bool active() const { return conn_ != nullptr; }
  // While marks exist (or may: the list changed) a change under a marked window shows only in a
  // composed picture, which no event reports.
  bool MayChangeUnseen() const { return active() && (stale_ || !marks_.empty()); }

  // Takes the event when it says the list of marks changed (true).
  bool OnEvent(const XEvent& event);
  // Paints each marked area of picture (the target's, stride bytes a row) from the other
  // top-level windows, bottom to top, and adds to composed the areas whose picture changed.
  void LeaveOut(uint8_t* picture, long stride, std::vector<DirtyRect>& composed);

 private:
  // The areas (target coordinates) of the viewable top-level windows that hold a marked window.
  std::vector<DirtyRect> MarkedAreas(std::vector<Window>& marked_tops);

  X11Connection* conn_ = nullptr;
  X11Target target_;
  Atom atom_ = 0;
  bool stale_ = true;
  std::vector<Window> marks_;
  bool have_composite_ = false;
  bool redirected_ = false;
  std::vector<uint8_t> composed_;  // one marked area as composed this period
};
